#include "AccountHooks.h"
#include "AwaitTask.h"
#include "FakeMailProvider.h"
#include "HeldSecretStore.h"
#include "ManagerFixture.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Scheduling/SyncTokenProgress.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneData/Records/SendIdentity.h"
#include "OrvaneData/Records/WatchForReply.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

MessageEnvelope mail(int n, const QString &folder = u"INBOX"_s)
{
    MessageEnvelope e;
    e.id = u"%1-%2"_s.arg(folder).arg(n);
    e.providerUID = QString::number(n);
    e.messageIDHeader = u"<m%1@x>"_s.arg(n);
    e.threadID = u"t%1"_s.arg(n);
    e.fromAddress = u"from@example.org"_s;
    e.subject = u"Message %1"_s.arg(n);
    e.date = baseTime().addSecs(n);
    e.folderPath = folder;
    e.labels = {folder};
    return e;
}

QList<MessageEnvelope> mails(int from, int to)
{
    QList<MessageEnvelope> list;
    for (int n = from; n <= to; ++n)
        list.append(mail(n));
    return list;
}

SyncDelta deltaOf(QList<MessageEnvelope> messages, std::optional<QString> token)
{
    SyncDelta delta(token ? std::optional(SyncToken{*token, baseTime()}) : std::nullopt);
    delta.newMessages = std::move(messages);
    return delta;
}

} // namespace


// One account's pass over a scripted engine and the real database.
class SyncPassTests : public RepositoryTestCase {
    Q_OBJECT

    std::shared_ptr<net::ManualContinuousClock> m_clock;
    std::unique_ptr<AccountManager> m_manager;
    std::shared_ptr<FakeMailProvider> m_provider;
    QList<QList<MessageEnvelope>> m_hooked;
    int m_synced = 0;

protected:
    void seed() override
    {
        KeychainManager::resetFallbackStorageForTesting();
        // The lines checked below name the account in the private form.
        orvane::logging::setDebugLoggingEnabled(true);
        ManagerOverFakeEngine made = managerOverFakeEngine(db->addAccount(u"a"_s));
        m_clock = made.clock;
        m_manager = std::move(made.manager);
        m_provider = made.provider;
        m_hooked.clear();
        m_synced = 0;
        const std::shared_ptr<test::HookObserver> hooks = test::observe(*m_manager);
        hooks->onNewMessages = [this](QString, QList<MessageEnvelope> envelopes) -> orvane::Task<> {
            m_hooked.append(envelopes);
            co_return;
        };
        hooks->onAccountSynced = [this](QString) -> orvane::Task<> {
            ++m_synced;
            co_return;
        };
    }

    qsizetype hookedCount() const
    {
        qsizetype count = 0;
        for (const auto &list : m_hooked)
            count += list.size();
        return count;
    }

    void syncA() { awaitTask(m_manager->syncAccount(u"a"_s)); }

    qint64 fired(const WatchForReply &watch)
    {
        return db->integer(u"SELECT COUNT(*) FROM watch_for_reply WHERE id = '%1' AND firedAt IS NOT NULL"_s.arg(watch.id()));
    }

private Q_SLOTS:
    void cleanup()
    {
        stopBackgroundWork(*m_manager, *m_clock);
        m_manager.reset();
        orvane::logging::setDebugLoggingEnabled(false);
    }

    // Pages and the final result name the same mail: one row and one hook
    // delivery each, and the new token kept in memory and in the store.
    void fullPassStoresAndReportsEachMessageOnce()
    {
        LogRecorder log;
        m_provider->deltas = {{{deltaOf(mails(1, 20), std::nullopt), deltaOf(mails(21, 30), std::nullopt)},
                               deltaOf(mails(1, 30), u"uid:30"_s),
                               nullptr}};
        syncA();
        QCOMPARE(m_provider->deltaTokens, QList<std::optional<SyncToken>>{std::nullopt});
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'a'"_s), 30);
        QCOMPARE(db->integer(u"SELECT COUNT(DISTINCT messageIDRfc5322) FROM messages"_s), 30);
        QCOMPARE(hookedCount(), 30);
        QCOMPARE(log.count(u"Sync OK [a] a@example.org: 30 new, 0 updated, 0 deleted"_s), 1);
        QCOMPARE(m_manager->syncTokens().value(u"a"_s).value, u"uid:30"_s);
        QCOMPARE(awaitTask(m_manager->loadSyncToken(u"a"_s))->value, u"uid:30"_s);
        const AccountSyncStatus status = m_manager->syncStatuses().value(u"a"_s);
        QVERIFY(status.state() == SyncState::idle);
        QCOMPARE(status.error(), std::nullopt);
        QVERIFY(m_manager->accounts().first().lastSyncedAt);
        QVERIFY(m_manager->syncInFlight().isEmpty());
        QVERIFY(m_synced >= 1);
        QTRY_COMPARE(db->integer(u"SELECT COALESCE(SUM(receivedCount), 0) FROM email_analytics"_s), 30);
        QVERIFY(db->row(u"SELECT lastSyncedAt FROM accounts WHERE id = 'a'"_s)->optionalDate(u"lastSyncedAt"_s));
    }

    // The final write stores only what no page of the pass stored: the rows
    // come out as a pass without pages leaves them, and no stored row is
    // written again. A page that failed is stored by the final write.
    void finalWriteSkipsWhatThePagesStored()
    {
        const auto snapshot = [this] {
            QStringList lines;
            for (const Row &row : db->rows(
                     u"SELECT quote(id) || quote(accountID) || quote(messageIDRfc5322) || quote(threadID) || "
                     u"quote(fromAddress) || quote(subject) || quote(date) || quote(receivedDate) || quote(isRead) || "
                     u"quote(isInbox) || quote(providerUID) || quote(folderPath) || quote(labels) AS line "
                     u"FROM messages ORDER BY id"_s))
                lines.append(row.text(u"line"_s));
            for (const Row &row : db->rows(u"SELECT quote(folderPath) || quote(providerUID) || quote(messageIDRfc5322) "
                                           u"|| quote(labels) AS line FROM message_locations ORDER BY providerUID"_s))
                lines.append(row.text(u"line"_s));
            return lines;
        };
        m_provider->deltas = {{{}, deltaOf(mails(1, 6), u"uid:6"_s), nullptr}};
        syncA();
        const QStringList unpaged = snapshot();
        QCOMPARE(unpaged.size(), 12);

        db->execute(u"DELETE FROM messages"_s);
        db->execute(u"DELETE FROM message_locations"_s);
        db->execute(u"CREATE TABLE row_writes (n INTEGER)"_s);
        db->execute(u"INSERT INTO row_writes VALUES (0)"_s);
        db->execute(u"CREATE TRIGGER count_writes AFTER UPDATE ON messages BEGIN "
                    u"UPDATE row_writes SET n = n + 1; END"_s);
        db->execute(u"CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.subject = 'refused' "
                    u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
        SyncDelta refused = deltaOf(mails(4, 6), std::nullopt);
        refused.newMessages[1].subject = u"refused"_s;
        SyncDelta whole = deltaOf(mails(1, 6), u"uid:6"_s);
        for (const MessageEnvelope &envelope : whole.newMessages)
            whole.streamedMessageIDs.insert(envelope.id);
        m_provider->deltas = {{{deltaOf(mails(1, 3), std::nullopt), refused}, whole, nullptr}};
        syncA();
        const qint64 writes = db->integer(u"SELECT n FROM row_writes"_s);
        db->execute(u"DROP TRIGGER refuse"_s);
        db->execute(u"DROP TRIGGER count_writes"_s);
        db->execute(u"DROP TABLE row_writes"_s);
        QCOMPARE(snapshot(), unpaged);
        QCOMPARE(writes, 0);
    }

    // A page that could not be stored would be lost behind an advanced
    // token; the pass keeps the token it started from.
    // A sentence the engine gives with its pass (the folders it left out)
    // is passed on once, after the pass's mail is stored.
    void theEnginesNoticeIsPassedOn()
    {
        SyncDelta noticed = deltaOf(mails(1, 2), u"uid:2"_s);
        noticed.notice = u"This account has 1201 folders; Orvane syncs and shows only the first 1000."_s;
        m_provider->deltas = {{{}, noticed, nullptr}, {{}, deltaOf({}, u"uid:2"_s), nullptr}};
        QSignalSpy notices(m_manager.get(), &AccountManager::syncNotice);
        syncA();
        syncA();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first(), (QVariantList{u"a"_s, *noticed.notice}));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'a'"_s), 2);
    }

    void failedPageKeepsThePreviousToken()
    {
        LogRecorder log;
        db->insert(makeMessage(u"old"_s, u"a"_s));
        m_manager->rememberSyncToken(u"a"_s, SyncToken{u"uid:1"_s, baseTime()});
        db->execute(u"CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = 'INBOX-2' "
                    u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
        m_provider->deltas = {{{deltaOf(mails(2, 3), std::nullopt)}, deltaOf(mails(3, 3), u"uid:3"_s), nullptr}};
        syncA();
        db->execute(u"DROP TRIGGER refuse"_s);
        QCOMPARE(log.count(u"Streaming page persist failed for"_s), 1);
        QCOMPARE(m_manager->syncTokens().value(u"a"_s).value, u"uid:1"_s);
        QVERIFY(m_manager->syncStatuses().value(u"a"_s).state() == SyncState::idle);
        // The message stored by the final result still reaches the hook once.
        QCOMPARE(hookedCount(), 1);
    }

    void staleHistoryLeadsToOneFullResync()
    {
        LogRecorder log;
        db->insert(makeMessage(u"old"_s, u"a"_s));
        m_manager->rememberSyncToken(u"a"_s, SyncToken{u"uid:9"_s, baseTime()});
        awaitTask(m_manager->saveSyncToken(SyncToken{u"uid:9"_s, baseTime()}, u"a"_s));
        m_provider->deltas = {{{}, std::nullopt, std::make_exception_ptr(MailProviderError::messageNotFound(u"x"_s))},
                              {{}, deltaOf(mails(1, 2), u"uid:2"_s), nullptr}};
        syncA();
        QCOMPARE(m_provider->deltaTokens.size(), 2);
        QCOMPARE(m_provider->deltaTokens[0]->value, u"uid:9"_s);
        QCOMPARE(m_provider->deltaTokens[1], std::nullopt);
        QCOMPARE(log.count(u"History stale for a@example.org"_s), 1);
        QCOMPARE(m_manager->syncTokens().value(u"a"_s).value, u"uid:2"_s);

        // Stale again in the re-sync: the pass fails and leaves no token.
        m_provider->deltas = {{{}, std::nullopt, std::make_exception_ptr(MailProviderError::messageNotFound(u"x"_s))},
                              {{}, std::nullopt, std::make_exception_ptr(MailProviderError::messageNotFound(u"y"_s))}};
        syncA();
        QCOMPARE(m_provider->deltaTokens.size(), 4);
        QVERIFY(!m_manager->syncTokens().contains(u"a"_s));
        QCOMPARE(awaitTask(m_manager->loadSyncToken(u"a"_s)), std::nullopt);
        QVERIFY(m_manager->syncStatuses().value(u"a"_s).state() == SyncState::error);
    }

    void tokenWithoutStoredMailStartsAfresh()
    {
        LogRecorder log;
        awaitTask(m_manager->saveSyncToken(SyncToken{u"uid:5"_s, baseTime()}, u"a"_s));
        m_provider->deltas = {{{}, deltaOf({}, u"uid:5"_s), nullptr}};
        syncA();
        QCOMPARE(m_provider->deltaTokens, QList<std::optional<SyncToken>>{std::nullopt});
        QCOMPARE(log.count(u"Sync token exists but 0 messages for a@example.org"_s), 1);
    }

    void failureEndingReportsAndKeepsTheToken()
    {
        LogRecorder log;
        db->insert(makeMessage(u"old"_s, u"a"_s));
        m_manager->rememberSyncToken(u"a"_s, SyncToken{u"uid:7"_s, baseTime()});
        m_provider->deltas = {{{}, std::nullopt, std::make_exception_ptr(MailProviderError::connectionFailed(u"imap.example.org"_s, 993, u"reset"_s))}};
        syncA();
        const QString description = MailProviderError::connectionFailed(u"imap.example.org"_s, 993, u"reset"_s).description();
        const AccountSyncStatus status = m_manager->syncStatuses().value(u"a"_s);
        QVERIFY(status.state() == SyncState::error);
        QCOMPARE(status.error(), std::optional(description));
        QCOMPARE(m_manager->lastError(), std::optional(description));
        QVERIFY(m_manager->accounts().first().syncState == SyncState::error);
        QCOMPARE(m_manager->syncTokens().value(u"a"_s).value, u"uid:7"_s);
        QCOMPARE(m_provider->deltas.size(), 0); // one request, no re-sync
        QCOMPARE(log.count(u"Sync FAILED [a] a@example.org"_s), 1);
        QCOMPARE(m_synced, 1);
        QVERIFY(m_manager->syncInFlight().isEmpty());
    }

    void secondRequestWhileRunningIsTurnedAway()
    {
        LogRecorder log;
        AsyncResult<void> gate;
        m_provider->deltaGate = gate;
        m_provider->deltas = {{{}, deltaOf(mails(1, 1), u"uid:1"_s), nullptr}};
        auto first = m_manager->syncAccount(u"a"_s);
        QVERIFY(m_manager->syncInFlight().contains(u"a"_s));
        awaitTask(m_manager->syncAccount(u"a"_s));
        QCOMPARE(m_synced, 1);
        QVERIFY(m_manager->syncInFlight().contains(u"a"_s));
        QCOMPARE(m_provider->deltaTokens.size(), 1);
        gate.setValue();
        awaitTask(std::move(first));
        QVERIFY(m_manager->syncInFlight().isEmpty());
        QCOMPARE(log.count(u"Sync already in-flight for"_s), 1);
    }

    void readinessFailures()
    {
        // No provider, and no enabled account to connect.
        m_manager->forgetProvider(u"a"_s);
        QList<Account> disabled = m_manager->accounts();
        disabled.first().isEnabled = false;
        m_manager->replaceAccounts(disabled);
        syncA();
        QCOMPARE(m_manager->syncStatuses().value(u"a"_s).error(), std::optional(u"Connection failed — check your network"_s));
        QVERIFY(!m_manager->syncStatuses().value(u"a"_s).requiresReauth());
        QVERIFY(m_manager->syncInFlight().isEmpty());
        // A connect that failed said why: the pass leaves that on screen.
        const QString why = u"Connection to 127.0.0.1:993 failed: TLS handshake failed: the certificate of 127.0.0.1 is not trusted"_s;
        m_manager->updateSyncStatus(u"a"_s, SyncState::error, std::nullopt, why);
        syncA();
        QCOMPARE(m_manager->syncStatuses().value(u"a"_s).error(), std::optional(why));

        // An unhealthy provider that fails to disconnect is dropped all the
        // same; with the account waiting for a sign-in the status says so.
        m_provider->healthy = false;
        m_provider->throwOnDisconnect = true;
        m_manager->adoptProvider(u"a"_s, m_provider);
        m_manager->markNeedsSignIn(u"a"_s);
        LogRecorder log;
        syncA();
        QCOMPARE(m_provider->disconnects, 1);
        QVERIFY(!m_manager->providers().contains(u"a"_s));
        const AccountSyncStatus status = m_manager->syncStatuses().value(u"a"_s);
        QCOMPARE(status.error(), std::optional(AccountManager::authenticationExpiredText()));
        QVERIFY(status.requiresReauth());
        QCOMPARE(log.count(u"Reconnect of disconnected provider failed for account"_s), 1);
        QVERIFY(m_provider->deltaTokens.isEmpty());
        QCOMPARE(m_synced, 3);
    }

    // The secret store holds its callers (a locked keyring, a D-Bus peer
    // that does not answer): the pass waits for the token off the loop,
    // which keeps turning, and ends with the token stored once the store
    // answers.
    void aHeldSecretStoreLeavesTheLoopTurning()
    {
        HeldSecretStore held(u".syncToken."_s);
        m_provider->deltas = {{{}, deltaOf(mails(1, 2), u"uid:2"_s), nullptr}};
        orvane::Task<> pass = m_manager->syncAccount(u"a"_s);
        QTRY_COMPARE(held.waiting(), 1);
        bool turned = false;
        QTimer::singleShot(0, [&turned] { turned = true; });
        QTRY_VERIFY(turned);
        QVERIFY(m_manager->syncInFlight().contains(u"a"_s));
        held.release();
        awaitTask(std::move(pass));
        QCOMPARE(held.callsOnMainThread(), 0);
        QCOMPARE(m_manager->syncTokens().value(u"a"_s).value, u"uid:2"_s);
        const SecretLookup stored = held.store->lookup(
            {KeychainManager::shared().serviceName(), AccountManager::syncTokenKey(u"a"_s), std::nullopt});
        QVERIFY(stored.data && stored.data->contains("uid:2"));
    }

    // A message every 5 s changes the token at every pass: it reaches the
    // secret store at once, then once a minute and at shutdown, always as
    // far as memory has come.
    void aStreamOfMailWritesTheTokenOnceAMinute()
    {
        HeldSecretStore held(u".syncToken."_s);
        held.release();
        // Every write adds the item (and replaces the one there).
        const auto writes = [&held] { return held.store->callCount(InMemorySecretStore::Operation::add); };
        const auto stored = [this] { return awaitTask(m_manager->loadSyncToken(u"a"_s)).value_or(SyncToken{}).value; };
        const auto pass = [this](int n) {
            m_provider->deltas.append({{}, deltaOf(mails(n, n), u"uid:%1"_s.arg(n)), nullptr});
            syncA();
            QCOMPARE(m_manager->syncTokens().value(u"a"_s).value, u"uid:%1"_s.arg(n));
        };
        pass(1);
        QCOMPARE(writes(), 1);
        QCOMPARE(stored(), u"uid:1"_s);
        for (int n = 2; n <= 12; ++n) {
            m_clock->advance(std::chrono::seconds(5));
            pass(n);
        }
        QCOMPARE(writes(), 1);
        QCOMPARE(stored(), u"uid:1"_s);
        // A minute after the first write, the last token of the minute.
        m_clock->advance(std::chrono::seconds(5));
        QTRY_COMPARE(writes(), 2);
        QCOMPARE(stored(), u"uid:12"_s);
        // A pass with nothing new writes nothing.
        m_provider->deltas.append({{}, deltaOf({}, u"uid:12"_s), nullptr});
        syncA();
        m_clock->advance(AccountManager::syncTokenWriteInterval);
        QCOMPARE(writes(), 2);

        m_clock->advance(std::chrono::seconds(5));
        pass(13);
        QCOMPARE(stored(), u"uid:13"_s);
        QCOMPARE(writes(), 3);
        m_clock->advance(std::chrono::seconds(5));
        pass(14);
        QCOMPARE(writes(), 3);
        awaitTask(m_manager->shutdown());
        QCOMPARE(writes(), 4);
        QCOMPARE(stored(), u"uid:14"_s);
    }

    // A reset removes the token while a writer's merge waits in the store:
    // the store serves the removal after the merge, and the merge stays out
    // of memory, so neither copy brings the old position back.
    void aTokenRemovedWhileAMergeWaitsStaysRemoved()
    {
        HeldSecretStore held(u".syncToken."_s);
        m_manager->rememberSyncToken(u"a"_s, SyncToken{u"uid:5"_s, baseTime()});
        orvane::Task<bool> storing = SyncTokenProgress::store(*m_manager, u"a"_s, SyncToken{u"uid:6"_s, baseTime()},
                                                              SyncTokenProgress::Writer::syncPass);
        QTRY_COMPARE(held.waiting(), 1);
        orvane::Task<> removing = m_manager->discardSyncToken(u"a"_s);
        held.release();
        QVERIFY(awaitTask(std::move(storing)));
        awaitTask(std::move(removing));
        QVERIFY(!m_manager->syncTokens().contains(u"a"_s));
        QCOMPARE(awaitTask(m_manager->loadSyncToken(u"a"_s)), std::nullopt);
    }

    // A backfill batch of the other program advanced the stored token while
    // this pass ran: the pass's save keeps that progress in both copies.
    void tokenSaveKeepsBackfillProgress()
    {
        db->insert(makeMessage(u"old"_s, u"a"_s));
        const QString start = uR"(uid:{"INBOX":20}|bf:{"INBOX":{"done":false,"low":201}})"_s;
        m_manager->rememberSyncToken(u"a"_s, SyncToken{start, baseTime()});
        awaitTask(m_manager->saveSyncToken(
            SyncToken{uR"(uid:{"INBOX":20}|bf:{"INBOX":{"done":false,"low":101}})"_s, baseTime()}, u"a"_s));
        m_provider->deltas = {
            {{}, deltaOf(mails(21, 22), uR"(uid:{"INBOX":22}|bf:{"INBOX":{"done":false,"low":201}})"_s), nullptr}};
        syncA();
        const QString expected = uR"(uid:{"INBOX":22}|bf:{"INBOX":{"done":false,"low":101}})"_s;
        QCOMPARE(m_manager->syncTokens().value(u"a"_s).value, expected);
        QCOMPARE(awaitTask(m_manager->loadSyncToken(u"a"_s))->value, expected);
    }

    // New mail on a watched thread closes the thread's open watches; a
    // dismissed watch and another thread's watch stay as they were.
    void newMailClosesTheWatchesOfItsThread()
    {
        LogRecorder log;
        db->insertAll({makeMessage(u"sent1"_s, u"a"_s), makeMessage(u"sent9"_s, u"a"_s)});
        const QDateTime deadline = QDateTime::currentDateTimeUtc().addDays(1);
        const WatchForReply open(u"sent1"_s, u"t1"_s, u"a"_s, deadline);
        WatchForReply dismissed(u"sent1"_s, u"t1"_s, u"a"_s, deadline);
        dismissed.dismissedAt = QDateTime::currentDateTimeUtc();
        const WatchForReply other(u"sent9"_s, u"t9"_s, u"a"_s, deadline);
        for (const WatchForReply &watch : {open, dismissed, other})
            db->insertRecord(watch);
        m_provider->deltas = {{{}, deltaOf(mails(1, 2), u"uid:2"_s), nullptr}};
        syncA();
        QCOMPARE(fired(open), 1);
        QCOMPARE(fired(dismissed), 0);
        QCOMPARE(fired(other), 0);
        // Only the thread with an open watch is told of; t2 has none.
        QCOMPARE(log.count(u"WatchForReply: reply received on threadID="_s), 1);
    }

    // The user's own mail on a watched thread is no reply: a sent copy from
    // the account's address or from one of its send-as identities, in any
    // letter case, leaves the watch open; a correspondent's mail closes it.
    void theUsersOwnMailLeavesTheWatchOpen()
    {
        db->insertAll({makeMessage(u"sent1"_s, u"a"_s), makeMessage(u"sent2"_s, u"a"_s),
                       makeMessage(u"sent3"_s, u"a"_s)});
        SendIdentity alias;
        alias.accountID = u"a"_s;
        alias.fromName = u"A at work"_s;
        alias.fromAddress = u"a.work@example.net"_s;
        db->insertRecord(alias);
        const QDateTime deadline = QDateTime::currentDateTimeUtc().addDays(1);
        const WatchForReply own(u"sent1"_s, u"t1"_s, u"a"_s, deadline);
        const WatchForReply fromAlias(u"sent2"_s, u"t2"_s, u"a"_s, deadline);
        const WatchForReply answered(u"sent3"_s, u"t3"_s, u"a"_s, deadline);
        for (const WatchForReply &watch : {own, fromAlias, answered})
            db->insertRecord(watch);
        QList<MessageEnvelope> arrived = mails(1, 3);
        arrived[0].fromAddress = u"A@Example.org"_s;
        arrived[1].fromAddress = u"A.Work@example.net"_s;
        m_provider->deltas = {{{}, deltaOf(arrived, u"uid:3"_s), nullptr}};
        syncA();
        QCOMPARE(fired(own), 0);
        QCOMPARE(fired(fromAlias), 0);
        QCOMPARE(fired(answered), 1);
    }

    void serverRemovalsAndMovesAfterThePass()
    {
        LogRecorder log;
        m_provider->deltas = {{{}, deltaOf(mails(1, 3), u"uid:3"_s), nullptr}};
        syncA();
        // 1 deleted on the server, 2 moved to Archive (new UID there), 3 kept.
        SyncDelta next = deltaOf({mail(1, u"Archive"_s)}, u"uid:4"_s);
        next.newMessages.first().messageIDHeader = u"<m2@x>"_s;
        next.allFolderServerUIDs = {{u"INBOX"_s, {u"3"_s}}, {u"Archive"_s, {u"1"_s}}};
        m_provider->deltas = {{{}, next, nullptr}};
        syncA();
        QCOMPARE(log.count(u"Expunge: removed 1 message(s) across all folders deleted on server [a]"_s), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = 'INBOX-1'"_s), 0);
        const Message moved = db->stored(u"INBOX-2"_s);
        QCOMPARE(moved.folderPath, std::optional<QString>(u"Archive"_s));
        QCOMPARE(moved.providerUID, std::optional<QString>(u"1"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), 2);
    }
};
ORVANE_TEST_CLASS(SyncPassTests)

#include "SyncPassTests.moc"
