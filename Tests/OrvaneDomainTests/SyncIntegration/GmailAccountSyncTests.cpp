#include "AccountHooks.h"
#include "ProcessStores.h"
#include "GmailStubAccount.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Mail/SyncToken.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Scheduling/BackfillCoordinator.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneNetwork/Gmail/GmailConversion.h"
#include "OrvaneNetwork/Gmail/GmailProvider.h"

#include <QJsonArray>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString accountID = u"gm"_s;
const QString grant = u"1//gmail-account-refresh"_s;
const QString accessToken = u"ya29.gmail-account-access"_s;

using PageState = GmailProvider::BackfillPageState;

} // namespace

// A Gmail account on the Gmail stand-in (1,250 messages), through the
// manager's real sync pass and the real backfill coordinator: the first pass,
// the older mail paged in after it, history passes, expired history, and
// messages that vanish between a listing and their fetch.
class GmailAccountSyncTests : public RepositoryTestCase {
    Q_OBJECT

public:
    GmailAccountSyncTests() : RepositoryTestCase(Seeding::once) {}

private:
    OAuthStub m_oauth;
    GmailStub m_gmail;
    QTemporaryDir m_caDir;
    SecurityAuditLog m_audit;
    std::shared_ptr<GmailProvider> m_provider;
    std::unique_ptr<AccountManager> m_manager;

    GmailProvider &provider() { return *m_provider; }

    void sync()
    {
        QSignalSpy succeeded(m_manager.get(), &AccountManager::syncPassSucceeded);
        awaitTask(m_manager->syncAccount(accountID), std::chrono::seconds(120));
        QCOMPARE(succeeded.count(), 1);
    }

    PageState storedState() const
    {
        return GmailProvider::decodeSyncToken(m_manager->syncTokens().value(accountID).value).value_or(PageState{});
    }

    QSet<QString> storedUIDs()
    {
        QSet<QString> result;
        for (const Row &row : db->rows(u"SELECT providerUID FROM messages WHERE accountID = ?"_s, {accountID}))
            result.insert(row.text(u"providerUID"_s));
        return result;
    }

    // The stand-in's listing, page by page, as the backfill reads it.
    QList<QSet<QString>> stubPages()
    {
        QList<QSet<QString>> pages;
        std::optional<QString> token = QString();
        while (token) {
            const GmailProvider::OlderPage page = awaitTask(provider().fetchOlderPage(*token, 100));
            QSet<QString> ids;
            for (const MessageEnvelope &envelope : page.envelopes)
                ids.insert(envelope.providerUID);
            pages.append(ids);
            token = page.nextPageToken;
        }
        return pages;
    }

    QSet<QString> stubUIDs()
    {
        QSet<QString> all;
        for (const QSet<QString> &page : stubPages())
            all.unite(page);
        return all;
    }

    QList<QJsonObject> requestsTo(const QString &pathEnd, qsizetype start) const
    {
        QList<QJsonObject> result;
        for (const QJsonObject &request : m_gmail.requests().mid(start)) {
            if (request.value(u"path"_s).toString().endsWith(pathEnd))
                result.append(request);
        }
        return result;
    }

    static std::optional<QString> queryValue(const QJsonObject &request, const QString &name)
    {
        for (const QJsonValue &item : request.value(u"query"_s).toArray()) {
            if (item.toArray().first().toString() == name)
                return item.toArray().last().toString();
        }
        return std::nullopt;
    }

    // A coordinator with the sync pass's own writer.
    std::shared_ptr<BackfillCoordinator> coordinator()
    {
        return std::make_shared<BackfillCoordinator>(*m_manager, [this](SyncDelta delta, QString account,
                                                                  std::optional<BackfillPosition> position)
                                                               -> orvane::Task<> {
            co_await DeltaSyncPass::persist(*m_manager, std::move(delta), std::move(account), std::move(position));
        });
    }

    // The backfill in the background, as a pass that reports more starts it,
    // until it has nothing left.
    void backfillToTheEnd()
    {
        const std::shared_ptr<BackfillCoordinator> coordinator = this->coordinator();
        awaitTask(coordinator->startBackground(accountID));
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->backfillTasks().contains(accountID), 120000);
        QCOMPARE(awaitTask(coordinator->hasMoreToBackfill(accountID)), false);
    }

protected:
    void setUpClass() override
    {
        m_audit.initialize();
        QString error;
        QVERIFY2(m_oauth.start({{grant}, {}, accessToken}, &error), qPrintable(error));
        QJsonObject seed;
        seed.insert(u"bulk"_s, QJsonArray{QJsonObject{{u"labelIds"_s, QJsonArray{u"INBOX"_s}}, {u"count"_s, 1250}}});
        QVERIFY2(m_gmail.start({{accessToken}, seed}, &error), qPrintable(error));
        const auto authenticator = gmailStubAccount(m_oauth, m_gmail, m_caDir, accountID, grant, &m_audit);
        QVERIFY(authenticator);
        m_provider = std::make_shared<GmailProvider>(accountID, authenticator);
        awaitTask(m_provider->connect());
    }

    void tearDownClass() override
    {
        m_manager.reset();
        m_provider.reset();
        ProviderEndpoints::setCurrent(std::nullopt);
        KeychainManager::resetFallbackStorageForTesting();
    }

    void seed() override
    {
        db->addAccount(accountID, EmailProvider::gmail);
        m_manager = std::make_unique<AccountManager>(DatabaseManager::shared(), test::processRepository().changes());
        installSyncEngines(*m_manager);
        m_manager->adoptProvider(accountID, m_provider);
    }

private Q_SLOTS:
    void init()
    {
        m_gmail.setMode(u"normal"_s);
        m_gmail.setSettings({});
    }

    // The first pass stores the newest 1,000 and leaves the rest to the
    // backfill, which pages them in 100 at a time without moving the
    // history position.
    void firstPassThenBackfill()
    {
        qsizetype start = m_gmail.requests().size();
        const QString historyID = awaitTask(provider().fetchProfile()).historyId;
        sync();
        QCOMPARE(storedUIDs().size(), 1000);
        QCOMPARE(storedState(), (PageState{historyID, u"1000"_s, false}));
        QCOMPARE(requestsTo(u"/history"_s, start).size(), 0);

        start = m_gmail.requests().size();
        backfillToTheEnd();
        QStringList pageTokens;
        for (const QJsonObject &listing : requestsTo(u"/me/messages"_s, start)) {
            QCOMPARE(queryValue(listing, u"maxResults"_s), std::optional(u"100"_s));
            pageTokens.append(queryValue(listing, u"pageToken"_s).value_or(QString()));
        }
        QCOMPARE(pageTokens, (QStringList{u"1000"_s, u"1100"_s, u"1200"_s}));
        const PageState done{historyID, std::nullopt, true};
        QCOMPARE(storedState(), done);
        QCOMPARE(GmailProvider::decodeSyncToken(awaitTask(m_manager->loadSyncToken(accountID))->value), done);
        QCOMPARE(storedUIDs(), stubUIDs());
    }

    // A message whose label changed and which was then deleted for good in
    // the same history window: one deletion, the other change stored, and
    // no re-sync.
    void labelChangeThenDeleteInOneHistory()
    {
        const QList<QSet<QString>> pages = stubPages();
        const QString changed = *pages.at(2).cbegin();
        const QString removed = *pages.at(3).cbegin();
        awaitTask(provider().flagMessage(changed, MessageFlag::starred, true));
        awaitTask(provider().flagMessage(removed, MessageFlag::starred, true));
        awaitTask(provider().deleteMessage(removed));
        awaitTask(provider().emptyFolder(MailFolder{u"TRASH"_s, u"Trash"_s, u"TRASH"_s}));

        LogRecorder log;
        const qsizetype start = m_gmail.requests().size();
        const PageState before = storedState();
        sync();
        QCOMPARE(requestsTo(u"/history"_s, start).size(), 1);
        QCOMPARE(requestsTo(u"/profile"_s, start).size(), 0);
        QCOMPARE(requestsTo(u"/me/messages"_s, start).size(), 0);
        QVERIFY(!log.contains(u"History stale"_s));
        QVERIFY(!storedUIDs().contains(removed));
        QCOMPARE(storedUIDs().size(), 1249);
        const Message starred = db->stored(gmail::messageIdentity(accountID, changed));
        QCOMPARE(starred.isStarred, true);
        // Still in the Inbox, though emptying the Trash cleared the labels
        // the provider had listed.
        QCOMPARE(starred.isInbox, true);
        QCOMPARE(starred.labels, (QStringList{u"INBOX"_s, u"STARRED"_s}));
        const PageState after = storedState();
        QVERIFY(GmailProvider::readUInt64(after.historyID) > GmailProvider::readUInt64(before.historyID));
        QCOMPARE(after.done, true);
    }

    // One part of a batch answering 429 fails the pass: the token stays, so
    // the next pass asks for the same history again and gets the mail.
    void rateLimitedPartKeepsTheToken()
    {
        QStringList sent;
        for (int n = 0; n < 11; ++n) {
            ComposeDraft draft;
            draft.from = {u"me@example.org"_s, u"Me"_s};
            draft.to = {{u"x@example.org"_s, u"X"_s}};
            draft.subject = u"Sent %1"_s.arg(n);
            sent.append(awaitTask(provider().sendMessage(draft)));
        }
        const QString before = m_manager->syncTokens().value(accountID).value;
        m_gmail.setMode(u"batch_429"_s, sent.at(4));
        QSignalSpy succeeded(m_manager.get(), &AccountManager::syncPassSucceeded);
        awaitTask(m_manager->syncAccount(accountID), std::chrono::seconds(120));
        m_gmail.setMode(u"normal"_s);
        QCOMPARE(succeeded.count(), 0);
        QCOMPARE(m_manager->syncTokens().value(accountID).value, before);
        // The earlier pass's token may still wait for its write.
        awaitTask(m_manager->writeHeldBackSyncTokens());
        QCOMPARE(awaitTask(m_manager->loadSyncToken(accountID))->value, before);
        QVERIFY(!storedUIDs().contains(sent.at(0)));

        sync();
        const QSet<QString> stored = storedUIDs();
        for (const QString &id : std::as_const(sent))
            QVERIFY(stored.contains(id));
    }

    // History older than the server keeps: the pass drops the token, runs
    // one first sync, and the rows match the mailbox again.
    void expiredHistoryResyncsOnce()
    {
        m_gmail.setSettings({{u"floor"_s, 1 << 30}});
        LogRecorder log;
        const qsizetype start = m_gmail.requests().size();
        sync();
        QCOMPARE(log.count(u"History stale for "_s), 1);
        QVERIFY(log.contains(u" — resetting token for full re-sync"_s));
        QCOMPARE(requestsTo(u"/history"_s, start).size(), 1);
        QCOMPARE(requestsTo(u"/profile"_s, start).size(), 1);
        const QList<QJsonObject> listings = requestsTo(u"/me/messages"_s, start);
        QCOMPARE(listings.size(), 10);
        QCOMPARE(queryValue(listings.first(), u"pageToken"_s), std::nullopt);
        QCOMPARE(storedState().nextPageToken, std::optional(u"1000"_s));

        m_gmail.setSettings({});
        backfillToTheEnd();
        QCOMPARE(storedUIDs(), stubUIDs());
    }

    // A mailbox whose history ids now lie below the stored cursor (moved or
    // restored) is read afresh: new mail arrives, old mail is not new again.
    void cursorAboveTheMailboxResyncs()
    {
        const PageState stored = storedState();
        const PageState ahead{QString::number(*GmailProvider::readUInt64(stored.historyID) + 1000000000),
                              stored.nextPageToken, stored.done};
        const SyncToken token{GmailProvider::encodeSyncToken(ahead)};
        m_manager->rememberSyncToken(accountID, token);
        awaitTask(m_manager->saveSyncToken(token, accountID));
        ComposeDraft draft;
        draft.from = {u"me@example.org"_s, u"Me"_s};
        draft.to = {{u"x@example.org"_s, u"X"_s}};
        draft.subject = u"After the move"_s;
        const QString sent = awaitTask(provider().sendMessage(draft));
        const qsizetype rows = storedUIDs().size();

        QStringList announced;
        const std::shared_ptr<HookObserver> observer = observe(*m_manager);
        observer->onNewMessages = [&](QString, QList<MessageEnvelope> envelopes) -> orvane::Task<> {
            for (const MessageEnvelope &envelope : envelopes)
                announced.append(envelope.providerUID);
            co_return;
        };
        LogRecorder log;
        sync();
        observer->onNewMessages = nullptr;
        QVERIFY(storedUIDs().contains(sent));
        QCOMPARE(log.count(u"History stale for "_s), 1);
        QCOMPARE(storedUIDs().size(), rows + 1);
        QCOMPARE(announced, QStringList{sent});
        QVERIFY(*GmailProvider::readUInt64(storedState().historyID) < *GmailProvider::readUInt64(ahead.historyID));
        backfillToTheEnd();
        QCOMPARE(storedUIDs(), stubUIDs());
    }

    // Messages gone between the listing and their fetch leave the first
    // sync short, so the budget cuts the eleventh page: the token names
    // that page, and the backfill stores what the cut left out. Later, a
    // page that yields nothing does not end the backfill.
    void shortfallIsBackfilled()
    {
        const QList<QSet<QString>> pages = stubPages();
        QJsonArray vanished;
        for (const QString &id : pages.first()) {
            if (vanished.size() < 30)
                vanished.append(id);
        }
        awaitTask(m_manager->discardSyncToken(accountID));
        db->execute(u"DELETE FROM messages WHERE accountID = ?"_s, {accountID});
        m_gmail.setSettings({{u"vanished"_s, vanished}});

        sync();
        QCOMPARE(storedUIDs().size(), 1000);
        QCOMPARE(storedState().nextPageToken, std::optional(u"1000"_s));
        QCOMPARE((pages.at(10) - storedUIDs()).size(), 70);

        m_gmail.setSettings({});
        QCOMPARE(awaitTask(coordinator()->runOneBatch(accountID, std::nullopt)), qint64(100));
        QCOMPARE(pages.at(10) - storedUIDs(), QSet<QString>());
        QCOMPARE(storedState().nextPageToken, std::optional(u"1100"_s));

        // A page whose messages all vanished stores nothing but still moves
        // the backfill on to the pages after it.
        QJsonArray wholePage;
        for (const QString &id : pages.at(11))
            wholePage.append(id);
        m_gmail.setSettings({{u"vanished"_s, wholePage}});
        backfillToTheEnd();
        QCOMPARE(storedState().done, true);
        QCOMPARE(pages.at(11) & storedUIDs(), QSet<QString>());
        QCOMPARE(pages.at(12) - storedUIDs(), QSet<QString>());
    }
};

ORVANE_TEST_CLASS(GmailAccountSyncTests)
#include "GmailAccountSyncTests.moc"
