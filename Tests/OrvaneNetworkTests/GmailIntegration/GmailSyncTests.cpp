#include "GmailStubAccount.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneNetwork/Gmail/GmailConversion.h"
#include "OrvaneNetwork/Gmail/GmailProvider.h"
#include "OrvaneNetwork/OAuth/GmailOAuthConfig.h"
#include "OrvaneNetwork/OAuth/OAuthAuthenticator.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <functional>

using namespace orvane;
using namespace orvane::test;

namespace {

const QString syncGrant = QStringLiteral("1//gmail-sync-refresh");
const QString syncAccessToken = QStringLiteral("ya29.gmail-sync-access");

QList<GmailMessageRef> refs(const QStringList &ids)
{
    QList<GmailMessageRef> result;
    for (const QString &id : ids)
        result.append(GmailMessageRef{id, std::nullopt});
    return result;
}

QStringList uids(const QList<MessageEnvelope> &envelopes)
{
    QStringList result;
    for (const MessageEnvelope &envelope : envelopes)
        result.append(envelope.providerUID);
    return result;
}

const QString metadataQuery = QStringLiteral(
    "?format=metadata&metadataHeaders=From&metadataHeaders=To&metadataHeaders=Cc&metadataHeaders=Bcc"
    "&metadataHeaders=Subject&metadataHeaders=Date&metadataHeaders=Message-ID&metadataHeaders=In-Reply-To"
    "&metadataHeaders=References&metadataHeaders=List-Unsubscribe");

} // namespace

// The Gmail provider's sync against the Gmail stand-in: the first sync
// streamed within its budget, the history road, expired history, the batch
// endpoint and the push watch.
class GmailSyncTests : public QObject {
    Q_OBJECT

    TestEnvironment m_env;
    OAuthStub m_oauth;
    GmailStub m_gmail;
    QTemporaryDir m_caDir;
    SecurityAuditLog m_audit;
    std::shared_ptr<GmailAuthenticator> m_authenticator;
    std::unique_ptr<GmailProvider> m_provider;
    // What the first sync left, for the history and paging cases.
    std::optional<SyncToken> m_token;
    QStringList m_synced;

    GmailProvider &provider() { return *m_provider; }

    QList<QJsonObject> requestsTo(const QString &pathEnd, qsizetype start) const
    {
        QList<QJsonObject> result;
        for (const QJsonObject &request : m_gmail.requests().mid(start)) {
            if (request.value(QStringLiteral("path")).toString().endsWith(pathEnd))
                result.append(request);
        }
        return result;
    }

    static int partsOf(const QJsonObject &batch)
    {
        return int(batch.value("body").toString().count(QStringLiteral("Content-Type: application/http")));
    }

    void writeClients(const QByteArray &topic)
    {
        QFile file(m_env.root() + QStringLiteral("/oauth-clients.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"gmail\":{\"client_id\":\"stub-client.apps.googleusercontent.com\",\"watch_topic\":\"" + topic + "\"}}");
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestEnvironment::makeHomeFolders(m_env.root());
        m_env.setEnv("ORVANE_HOME", QFile::encodeName(m_env.root()));
        m_env.setEnv("ORVANE_OAUTH_CLIENTS_PATH", QFile::encodeName(m_env.root() + QStringLiteral("/oauth-clients.json")));
        m_audit.initialize();
        QString error;
        QVERIFY2(m_oauth.start({{syncGrant}, {}, syncAccessToken}, &error), qPrintable(error));
        QJsonObject seed;
        seed.insert("bulk", QJsonArray{QJsonObject{{"labelIds", QJsonArray{"INBOX"}}, {"count", 1050}}});
        QVERIFY2(m_gmail.start({{syncAccessToken}, seed}, &error), qPrintable(error));

        m_authenticator = gmailStubAccount(m_oauth, m_gmail, m_caDir, QStringLiteral("S1"), syncGrant, &m_audit);
        QVERIFY(m_authenticator);
        m_provider = std::make_unique<GmailProvider>(QStringLiteral("S1"), m_authenticator);
        ORV_AWAIT(provider().connect());
    }

    void cleanupTestCase()
    {
        m_provider.reset();
        ProviderEndpoints::setCurrent(std::nullopt);
        KeychainManager::resetFallbackStorageForTesting();
    }

    void init()
    {
        m_gmail.setMode(QStringLiteral("normal"));
        m_gmail.setSettings({});
    }

    // No token: the profile, then pages of 100 until the budget of 1,000,
    // each handed over before the next is asked for; the token holds the
    // profile's history id and the listing's next page.
    void firstSyncStreamsWithinBudget()
    {
        const qsizetype start = m_gmail.requests().size();
        const QString historyID = ORV_AWAIT(provider().fetchProfile()).historyId;
        QList<SyncDelta> pages;
        QList<qsizetype> requestsAtPage;
        const SyncDelta delta = ORV_AWAIT(provider().syncDelta(std::nullopt, [&](SyncDelta page) -> orvane::Task<> {
            requestsAtPage.append(m_gmail.requests().size());
            pages.append(std::move(page));
            co_return;
        }));
        QCOMPARE(pages.size(), 10);
        for (qsizetype i = 0; i < pages.size(); ++i) {
            QCOMPARE(pages[i].newMessages.size(), 100);
            QCOMPARE(pages[i].hasMore, i < 9);
            QVERIFY(!pages[i].nextToken);
        }
        QCOMPARE(delta.newMessages.size(), 1000);
        QVERIFY(delta.hasMore);
        QCOMPARE(delta.nextToken->value,
                 QStringLiteral("gmail:{\"done\":false,\"historyID\":\"%1\",\"nextPageToken\":\"1000\"}").arg(historyID));

        const QList<QJsonObject> all = m_gmail.requests().mid(start + 1);
        QCOMPARE(all.first().value("path").toString(), QStringLiteral("/gmail/v1/users/me/profile"));
        QCOMPARE(requestsTo(QStringLiteral("/history"), start).size(), 0);
        const QList<QJsonObject> listings = requestsTo(QStringLiteral("/me/messages"), start);
        QCOMPARE(listings.size(), 10);
        QCOMPARE(listings.first().value("query").toArray(), (QJsonArray{QJsonValue(QJsonArray{"maxResults", "100"})}));
        QCOMPARE(listings.last().value("query").toArray(),
                 (QJsonArray{QJsonArray{"maxResults", "100"}, QJsonArray{"pageToken", "900"}}));
        // Each page was handed over before the next listing went out: a
        // listing and one batch per page.
        for (qsizetype i = 0; i < requestsAtPage.size(); ++i)
            QCOMPARE(requestsAtPage[i], start + 2 + 2 * (i + 1));
        const QList<QJsonObject> batches = requestsTo(QStringLiteral("/batch/gmail/v1"), start);
        QCOMPARE(batches.size(), 10);
        const QString id = delta.newMessages.first().providerUID;
        QVERIFY(batches.first().value("body").toString().contains(QStringLiteral("GET /gmail/v1/users/me/messages/")
                                                                 + id + metadataQuery + QStringLiteral("\r\n\r\n")));
        m_token = delta.nextToken;
        m_synced = uids(delta.newMessages);
    }

    // The backfill's page: 100 at most, the page token as given, no query.
    void olderPagesFollowTheListing()
    {
        QVERIFY(m_token);
        const qsizetype start = m_gmail.requests().size();
        const GmailProvider::OlderPage page = ORV_AWAIT(provider().fetchOlderPage(QStringLiteral("1000"), 200));
        QCOMPARE(page.envelopes.size(), 50);
        QVERIFY(!page.nextPageToken);
        QCOMPARE(requestsTo(QStringLiteral("/me/messages"), start).first().value("query").toArray(),
                 (QJsonArray{QJsonArray{"maxResults", "100"}, QJsonArray{"pageToken", "1000"}}));
    }

    // A label change, a delete and a new message since the token: the
    // history road with its exact query, one deletion and no error for the
    // message that is gone; the backfill state rides along.
    void historyCarriesChanges()
    {
        QVERIFY(m_token);
        const QString changed = m_synced.at(3);
        const QString removed = m_synced.at(5);
        ORV_AWAIT(provider().flagMessage(changed, MessageFlag::starred, true));
        ORV_AWAIT(provider().flagMessage(removed, MessageFlag::starred, true));
        ORV_AWAIT(provider().deleteMessage(removed));
        ORV_AWAIT(provider().emptyFolder(MailFolder{QStringLiteral("TRASH"), QStringLiteral("Trash"), QStringLiteral("TRASH")}));
        ComposeDraft draft;
        draft.from = {QStringLiteral("me@example.org"), QStringLiteral("Me")};
        draft.to = {{QStringLiteral("x@example.org"), QStringLiteral("X")}};
        draft.subject = QStringLiteral("New one");
        const QString sent = ORV_AWAIT(provider().sendMessage(draft));

        const qsizetype start = m_gmail.requests().size();
        const SyncDelta delta = ORV_AWAIT(provider().syncDelta(m_token, nullptr));
        const GmailProvider::BackfillPageState before = *GmailProvider::decodeSyncToken(m_token->value);
        const QList<QJsonObject> history = requestsTo(QStringLiteral("/history"), start);
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().value("query").toArray(),
                 (QJsonArray{QJsonArray{"startHistoryId", before.historyID}, QJsonArray{"historyTypes", "messageAdded"},
                             QJsonArray{"historyTypes", "messageDeleted"}, QJsonArray{"historyTypes", "labelAdded"},
                             QJsonArray{"historyTypes", "labelRemoved"}}));
        QCOMPARE(uids(delta.newMessages), QStringList{sent});
        QCOMPARE(uids(delta.updatedMessages), QStringList{changed});
        // Emptying the Trash cleared the label cache; the envelopes still
        // carry their labels.
        QCOMPARE(delta.newMessages.first().labels, QStringList{QStringLiteral("SENT")});
        QCOMPARE(delta.updatedMessages.first().labels, (QStringList{QStringLiteral("INBOX"), QStringLiteral("STARRED")}));
        QCOMPARE(delta.deletedMessageIDs, QStringList{gmail::messageIdentity(QStringLiteral("S1"), removed)});
        const GmailProvider::BackfillPageState after = *GmailProvider::decodeSyncToken(delta.nextToken->value);
        QCOMPARE(after.historyID, ORV_AWAIT(provider().fetchProfile()).historyId);
        QCOMPARE(after.nextPageToken, before.nextPageToken);
        QCOMPARE(after.done, false);
        QVERIFY(delta.hasMore);
        m_token = delta.nextToken;
    }

    // A label another client made and put on a message since the labels
    // were listed: the changed envelope carries its name.
    void labelsMadeElsewhereAreNamed()
    {
        QVERIFY(m_token);
        GmailProvider other(QStringLiteral("S1"), m_authenticator);
        ORV_AWAIT(other.connect());
        const MailFolder receipts = ORV_AWAIT(other.createFolder(QStringLiteral("Re\u00e7us/2024"), std::nullopt));
        const QString tagged = m_synced.at(7);
        ORV_AWAIT(other.moveMessage(tagged, receipts.id));

        const SyncDelta delta = ORV_AWAIT(provider().syncDelta(m_token, nullptr));
        QCOMPARE(uids(delta.updatedMessages), QStringList{tagged});
        QCOMPARE(delta.updatedMessages.first().labels, QStringList{QStringLiteral("Re\u00e7us/2024")});
        m_token = delta.nextToken;
    }

    // A bare cursor is read as a number and answered bare; a stored state
    // rides along with the history id as given; history older than the
    // server keeps is messageNotFound, which the sync pass answers with a
    // first sync.
    void bareAndExpiredCursors()
    {
        const qsizetype start = m_gmail.requests().size();
        const SyncDelta bare = ORV_AWAIT(provider().syncDelta(SyncToken{QStringLiteral("000123")}, nullptr));
        QCOMPARE(requestsTo(QStringLiteral("/history"), start).first().value("query").toArray().first(),
                 QJsonValue(QJsonArray{"startHistoryId", "123"}));
        QCOMPARE(bare.nextToken->value, ORV_AWAIT(provider().fetchProfile()).historyId);
        QVERIFY(!bare.hasMore);

        const QString current = ORV_AWAIT(provider().fetchProfile()).historyId;
        const qsizetype carriedStart = m_gmail.requests().size();
        const SyncDelta carried = ORV_AWAIT(provider().syncDelta(
            SyncToken{QStringLiteral("gmail:{\"done\":false,\"historyID\":\"%1\",\"nextPageToken\":\"P2\"}").arg(current)},
            nullptr));
        const QList<QJsonObject> history = requestsTo(QStringLiteral("/history"), carriedStart);
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().value("query").toArray(),
                 (QJsonArray{QJsonArray{"startHistoryId", current}, QJsonArray{"historyTypes", "messageAdded"},
                             QJsonArray{"historyTypes", "messageDeleted"}, QJsonArray{"historyTypes", "labelAdded"},
                             QJsonArray{"historyTypes", "labelRemoved"}}));
        const GmailProvider::BackfillPageState state = *GmailProvider::decodeSyncToken(carried.nextToken->value);
        QCOMPARE(state.nextPageToken, std::optional<QString>(QStringLiteral("P2")));
        QVERIFY(!state.done);
        QVERIFY(carried.hasMore);

        m_gmail.setSettings({{"floor", 1 << 30}});
        QCOMPARE(failureOf(provider().syncDelta(m_token, nullptr)), MailProviderError::messageNotFound(QStringLiteral("unknown")).description());
    }

    // A service whose cursor is stuck names the page just read as the next
    // one: each listing stops at the first page named again, with an error,
    // rather than asking on, and emptying a folder deletes nothing.
    void repeatedPageEndsTheListing()
    {
        const QString repeated = MailProviderError::invalidResponse(QStringLiteral("The server sent again a page already read")).description();
        const auto roads = std::to_array<std::pair<const char *, std::function<QString()>>>({
            {"/history", [&] { return failureOf(provider().syncDelta(SyncToken{QStringLiteral("4711")}, nullptr)); }},
            {"/messages", [&] { return failureOf(provider().syncDelta(std::nullopt, nullptr)); }},
            {"/messages", [&] {
                 return failureOf(provider().emptyFolder(
                     MailFolder{QStringLiteral("INBOX"), QStringLiteral("Inbox"), QStringLiteral("INBOX")}));
             }},
        });
        for (const auto &[path, run] : roads) {
            m_gmail.setMode(QStringLiteral("normal"));
            ORV_AWAIT(provider().fetchProfile()); // the stub's loop allowance starts afresh
            m_gmail.setMode(QStringLiteral("page_loop"));
            const qsizetype start = m_gmail.requests().size();
            QCOMPARE(run(), repeated);
            QCOMPARE(requestsTo(QString::fromLatin1(path), start).size(), 2);
            for (const QJsonObject &request : m_gmail.requests().mid(start)) {
                QVERIFY(request.value("method").toString() != QLatin1String("DELETE"));
                QVERIFY(!request.value("path").toString().contains(QLatin1String("/messages/batch")));
            }
        }
    }

    // Ten or fewer: single GETs; more: batches of 100 one after the other.
    void batchFetchRoads()
    {
        qsizetype start = m_gmail.requests().size();
        QCOMPARE(ORV_AWAIT(provider().batchFetchEnvelopes(refs(m_synced.mid(100, 10)))).size(), 10);
        const QList<QJsonObject> singles = m_gmail.requests().mid(start);
        QCOMPARE(singles.size(), 10);
        for (const QJsonObject &request : singles) {
            const QJsonArray query = request.value("query").toArray();
            QCOMPARE(query.size(), 11);
            QCOMPARE(query.first(), QJsonValue(QJsonArray{"format", "metadata"}));
            QCOMPARE(query.last(), QJsonValue(QJsonArray{"metadataHeaders", "List-Unsubscribe"}));
        }

        start = m_gmail.requests().size();
        const QList<MessageEnvelope> eleven = ORV_AWAIT(provider().batchFetchEnvelopes(refs(m_synced.mid(110, 11))));
        QCOMPARE(eleven.size(), 11);
        for (qsizetype i = 1; i < eleven.size(); ++i)
            QVERIFY(eleven[i - 1].date >= eleven[i].date);
        const QList<QJsonObject> one = m_gmail.requests().mid(start);
        QCOMPARE(one.size(), 1);
        QCOMPARE(partsOf(one.first()), 11);
        QVERIFY(one.first().value("body").toString().contains(QStringLiteral("GET /gmail/v1/users/me/messages/")
                                                              + m_synced.at(110) + metadataQuery + QStringLiteral("\r\n\r\n")));
        QVERIFY(one.first().value("headers").toObject().value("content-type").toString().startsWith(
            QStringLiteral("multipart/mixed; boundary=")));

        start = m_gmail.requests().size();
        QCOMPARE(ORV_AWAIT(provider().batchFetchEnvelopes(refs(m_synced.mid(200, 250)))).size(), 250);
        const QList<QJsonObject> three = requestsTo(QStringLiteral("/batch/gmail/v1"), start);
        QCOMPARE(three.size(), 3);
        QCOMPARE((QList<int>{partsOf(three[0]), partsOf(three[1]), partsOf(three[2])}), (QList<int>{100, 100, 50}));
    }

    void batchReplyForms_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("found");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("singles"); // messages then fetched by themselves
        QTest::newRow("LF line ends") << "batch_lf" << 11 << QString() << 0;
        QTest::newRow("no boundary parameter") << "batch_no_boundary" << 11 << QString() << 0;
        QTest::newRow("one part 429") << "batch_429 ONE" << 0 << "Rate limited. Try again later." << 0;
        QTest::newRow("parts out of order") << "batch_reverse" << 11 << QString() << 0;
        QTest::newRow("quoted boundary of odd characters") << "batch_odd_boundary" << 11 << QString() << 0;
        QTest::newRow("one part left out") << "batch_drop ONE" << 11 << QString() << 1;
        QTest::newRow("every part left out") << "batch_drop" << 11 << QString() << 12;
        QTest::newRow("one part twice") << "batch_repeat ONE" << 11 << QString() << 0;
    }

    // A message gone since it was listed (404) is left out; any other part
    // status fails the call. Every other message asked for comes back
    // once, whatever the order of the parts, however many the reply left
    // out or repeated.
    void batchReplyForms()
    {
        QFETCH(QString, mode);
        QFETCH(int, found);
        QFETCH(QString, failure);
        QFETCH(int, singles);
        QStringList ids = m_synced.mid(20, 11);
        ids.append(QStringLiteral("no-such-message"));
        m_gmail.setMode(mode.section(u' ', 0, 0), mode.contains(u' ') ? m_synced.at(25) : QString());
        const qsizetype start = m_gmail.requests().size();
        try {
            QStringList got = uids(ORV_AWAIT(provider().batchFetchEnvelopes(refs(ids))));
            QCOMPARE(got.size(), found);
            QVERIFY(failure.isEmpty());
            QStringList expected = m_synced.mid(20, 11);
            got.sort();
            expected.sort();
            QCOMPARE(got, expected);
            QCOMPARE(requestsTo(QStringLiteral("/batch/gmail/v1"), start).size(), 1);
            QCOMPARE(m_gmail.requests().size() - start, 1 + singles);
        } catch (const OrvaneError &error) {
            QCOMPARE(error.description(), failure);
        }
    }

    // Google's batch endpoint answers an access token it no longer takes
    // with a 200 whose every part is a 401: the token goes back as refused,
    // so that the next fetch renews it rather than sending it again.
    void refusedTokenInBatchPartsIsRenewed()
    {
        m_gmail.setMode(QStringLiteral("batch_401"));
        const qsizetype refreshes = m_oauth.requests(QStringLiteral("/token")).size();
        QCOMPARE(failureOf(provider().batchFetchEnvelopes(refs(m_synced.mid(40, 11)))),
                 MailProviderError::tokenExpired().description());
        m_gmail.setMode(QStringLiteral("normal"));
        QCOMPARE(ORV_AWAIT(provider().batchFetchEnvelopes(refs(m_synced.mid(40, 11)))).size(), 11);
        QCOMPARE(m_oauth.requests(QStringLiteral("/token")).size(), refreshes + 1);
    }

    // The watch: an unconfigured topic sends nothing; the lapse time is read
    // as milliseconds since 1970; the cursor never goes back.
    void pushWatch()
    {
        writeClients("");
        qsizetype start = m_gmail.requests().size();
        QCOMPARE(failureOf(provider().startWatch()),
                 QStringLiteral("[Gmail] watch_topic_unconfigured: Gmail push notifications require a Pub/Sub topic in "
                                "oauth-clients.json (gmail.watch_topic). Using periodic sync instead."));
        QCOMPARE(m_gmail.requests().size(), start);

        writeClients("projects/p/topics/t");
        m_gmail.setSettings({{"watchExpiration", "1700000000000"}, {"watchHistoryId", "400"}});
        provider().updateLastHistoryID(QStringLiteral("500"));
        const QDateTime lapses = ORV_AWAIT(provider().startWatch());
        QCOMPARE(lapses, QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), Qt::UTC));
        QCOMPARE(*provider().lastHistoryID(), QStringLiteral("500"));
        const QJsonObject watch = requestsTo(QStringLiteral("/watch"), start).first();
        QCOMPARE(QJsonDocument::fromJson(watch.value("body").toString().toUtf8()).object(),
                 (QJsonObject{{"topicName", "projects/p/topics/t"}, {"labelIds", QJsonArray{"INBOX"}},
                              {"labelFilterBehavior", "INCLUDE"}}));

        m_gmail.setSettings({{"watchExpiration", "0"}});
        QCOMPARE(failureOf(provider().startWatch()), QStringLiteral("Invalid response: Gmail watch returned invalid expiration: '0'"));
        ORV_AWAIT(provider().stopWatch());
        QCOMPARE(requestsTo(QStringLiteral("/stop"), start).size(), 1);
    }
};

ORVANE_TEST_CLASS(GmailSyncTests)
#include "GmailSyncTests.moc"
