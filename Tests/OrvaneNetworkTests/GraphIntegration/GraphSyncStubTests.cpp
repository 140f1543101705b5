#include "AwaitTask.h"
#include "GraphStub.h"
#include "GraphTestSupport.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneNetwork/Graph/GraphProvider.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;

// The engine's delta sync on its own against the Graph stand-in: how pages
// reach the handler, how expired links and refusals read, and the listing
// it falls back on.
class GraphSyncStubTests : public QObject {
    Q_OBJECT

    GraphStub m_stub;
    std::unique_ptr<GraphProvider> m_provider;

    GraphProvider &provider() { return *m_provider; }

private Q_SLOTS:
    void initTestCase()
    {
        GraphStub::Options options;
        options.tokens = {QStringLiteral("graph-token")};
        options.messages = {QStringLiteral("inbox=25"), QStringLiteral("drafts=1")};
        options.deltaPageSize = 10;
        QString error;
        QVERIFY2(m_stub.start(options, &error), qPrintable(error));
        ProviderEndpoints::setCurrent(m_stub.endpoints());
        m_provider = std::make_unique<GraphProvider>(QStringLiteral("acct-s"), std::make_shared<FixedToken>(), std::nullopt);
        ORV_AWAIT(provider().connect());
    }

    void cleanupTestCase()
    {
        m_provider.reset();
        ProviderEndpoints::setCurrent(std::nullopt);
    }

    void cleanup() { m_stub.setMode(QStringLiteral("normal")); }

    // Pages with messages go to the handler, each before the next request;
    // a removal alone makes no page and waits for the summary.
    void pagesAndRemovals()
    {
        struct Seen {
            qsizetype messages;
            bool hasMore;
            qsizetype requestsSoFar;
        };
        QList<Seen> pages;
        const auto handler = [&](SyncDelta page) -> orvane::Task<> {
            pages.append({page.newMessages.size(), page.hasMore, m_stub.requests().size()});
            co_return;
        };
        const qsizetype start = m_stub.requests().size();
        const SyncDelta first = ORV_AWAIT(provider().syncDelta(std::nullopt, handler));
        QCOMPARE(pages.size(), 4);
        QCOMPARE(pages.at(0).messages, 10);
        QVERIFY(pages.at(0).hasMore && pages.at(1).hasMore && !pages.at(2).hasMore);
        QCOMPARE(pages.at(3).messages, 1);
        // Folders, the inbox's children, then inbox pages one at a time.
        QCOMPARE(pages.at(0).requestsSoFar, start + 3);
        QCOMPARE(pages.at(1).requestsSoFar, start + 4);
        QCOMPARE(first.newMessages.size(), 26);
        QCOMPARE(first.streamedMessageIDs.size(), 26);
        QCOMPARE(first.allFolderServerUIDs.value(QStringLiteral("INBOX")).size(), 25);
        QVERIFY(first.deletedMessageIDs.isEmpty());
        QVERIFY(first.nextToken);

        const QString gone = first.newMessages.first().id;
        const QNetworkRequest request =
            ORV_AWAIT(provider().authorizedRequest(QStringLiteral("/me/messages/") + GraphProvider::apiPathComponent(gone)));
        QCOMPARE(ORV_AWAIT(provider().session().send("DELETE", request)).statusCode, std::optional(204));
        pages.clear();
        const SyncDelta second = ORV_AWAIT(provider().syncDelta(first.nextToken, handler));
        QVERIFY(pages.isEmpty());
        QCOMPARE(second.deletedMessageIDs, QStringList{gone});
        QVERIFY(second.newMessages.isEmpty());
        QVERIFY(second.allFolderServerUIDs.isEmpty());
    }

    // A folder renamed while the program was closed: the next start's
    // engine reads its stored token and still tells the pass, so the
    // folder's rows follow it rather than stay under the old name.
    void aRenameWhileClosedIsReported()
    {
        const SyncDelta first = ORV_AWAIT(provider().syncDelta(std::nullopt));
        QVERIFY(first.nextToken);
        std::optional<MailFolder> projects;
        for (const MailFolder &folder : ORV_AWAIT(provider().listFolders()))
            if (folder.fullPath == QStringLiteral("INBOX/Projects"))
                projects = folder;
        QVERIFY(projects);
        ORV_AWAIT(provider().renameFolder(*projects, QStringLiteral("Clients")));

        GraphProvider restarted(QStringLiteral("acct-s"), std::make_shared<FixedToken>(), std::nullopt);
        ORV_AWAIT(restarted.connect());
        const SyncDelta next = ORV_AWAIT(restarted.syncDelta(first.nextToken));
        QCOMPARE(next.renamedFolders.value(QStringLiteral("INBOX/Projects")), QStringLiteral("INBOX/Clients"));
        QVERIFY(next.deletedFolderIDs.isEmpty());
        ORV_AWAIT(provider().renameFolder(*projects, QStringLiteral("Projects")));
        ORV_AWAIT(provider().listFolders());
    }

    void expiredLinks_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("410 Gone") << QStringLiteral("delta_gone");
        QTest::newRow("400 syncStateNotFound") << QStringLiteral("delta_sync_state");
    }

    // On a stored link these read as the history being gone, which the
    // sync pass answers by starting over.
    void expiredLinks()
    {
        QFETCH(QString, mode);
        const SyncDelta first = ORV_AWAIT(provider().syncDelta(std::nullopt));
        m_stub.setMode(mode);
        QCOMPARE(mailFailureOf(provider().syncDelta(first.nextToken)), QStringLiteral("Message 'unknown' not found."));
    }

    // A stored token is never answered by the listing: the refusal passes.
    void refusalOnStoredLinkPasses()
    {
        const SyncDelta first = ORV_AWAIT(provider().syncDelta(std::nullopt));
        m_stub.setMode(QStringLiteral("delta_refused"));
        QVERIFY(mailFailureOf(provider().syncDelta(first.nextToken)).startsWith(QStringLiteral("Server error 400: ")));
        m_stub.setMode(QStringLiteral("delta_unavailable"));
        QCOMPARE(mailFailureOf(provider().syncDelta(std::nullopt)), QStringLiteral("Server error 503: Service unavailable"));
    }

    // Without a token a refused delta query falls back to the newest 50 of
    // five folders, with no token; a value that is not a Graph token counts
    // as none.
    void refusalFallsBackToListing()
    {
        m_stub.setMode(QStringLiteral("delta_refused"));
        LogRecorder log;
        const qsizetype start = m_stub.requests().size();
        int pages = 0;
        const SyncDelta delta = ORV_AWAIT(provider().syncDelta(
            SyncToken{QStringLiteral("https://127.0.0.1/v1.0/me/messages/delta?$deltatoken=old")},
            [&](SyncDelta) -> orvane::Task<> {
                ++pages;
                co_return;
            }));
        QCOMPARE(log.count(QStringLiteral("Delta sync not supported (400) — falling back to full listing (performance degraded)"),
                           QtCriticalMsg),
                 1);
        QCOMPARE(delta.newMessages.size(), 24 + 1);
        QCOMPARE(pages, 2);
        QVERIFY(!delta.nextToken);
        QVERIFY(delta.deletedMessageIDs.isEmpty());
        int listings = 0;
        for (const QJsonObject &request : m_stub.requests().mid(start)) {
            if (request.value("path").toString().endsWith(QStringLiteral("/messages")))
                ++listings;
        }
        QCOMPARE(listings, 5);
    }

    // A new run lost to the transport falls back too; when the listing
    // cannot get through either, the pass ends empty rather than failing.
    void transportFailureFallsBackToListing()
    {
        using namespace std::chrono_literals;
        // Long enough for a loaded machine to answer the connect in time.
        GraphProvider stalled(QStringLiteral("acct-t"), std::make_shared<FixedToken>(), std::nullopt, {2s, 10s, 10s});
        ORV_AWAIT(stalled.connect());
        m_stub.setMode(QStringLiteral("stall"));
        LogRecorder log;
        const SyncDelta delta = ORV_AWAIT(stalled.syncDelta(std::nullopt));
        QCOMPARE(log.count(QStringLiteral("Delta sync failed: "), QtCriticalMsg), 1);
        QCOMPARE(log.count(QStringLiteral("Full listing skipped folder "), QtCriticalMsg), 5);
        QVERIFY(log.contains(QStringLiteral("Full listing skipped folder junkemail: ")));
        QVERIFY(delta.newMessages.isEmpty());
        QVERIFY(!delta.nextToken);
    }

    // A next link naming the page just read: the run stops at the repeat
    // with an error, rather than asking for that page on and on.
    void repeatedLinkEndsTheRun()
    {
        m_stub.setMode(QStringLiteral("delta_loop"));
        const qsizetype start = m_stub.requests().size();
        QCOMPARE(mailFailureOf(provider().syncDelta(std::nullopt)),
                 QStringLiteral("Invalid response: The server sent again a page already read"));
        qsizetype deltas = 0;
        for (const QJsonObject &request : m_stub.requests().mid(start))
            deltas += request.value(QStringLiteral("path")).toString().endsWith(QLatin1String("/messages/delta"));
        QCOMPARE(deltas, 2);
    }
};

ORVANE_TEST_CLASS(GraphSyncStubTests)
#include "GraphSyncStubTests.moc"
