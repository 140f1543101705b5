#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneNetwork/Graph/GraphProvider.h"

#include <QTest>

using namespace orvane;

namespace {

// A signed-in account whose token never changes; counts how often it is asked.
class FixedToken final : public OAuthAccessTokenSource {
public:
    int asked = 0;
    orvane::Task<QString> validAccessToken() override
    {
        ++asked;
        co_return QStringLiteral("t0ken");
    }
};

} // namespace

// The request plumbing without a server: URLs, the link check, the status
// table and the folder aliases.
class GraphProviderTests : public QObject {
    Q_OBJECT

    std::shared_ptr<FixedToken> m_token = std::make_shared<FixedToken>();

    template<typename T>
    static bool expectNotConnected(orvane::Task<T> task)
    {
        try {
            test::awaitTask(std::move(task));
            return false;
        } catch (const MailProviderError &error) {
            return error.kind() == MailProviderError::Kind::notConnected;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        ProviderEndpoints endpoints = ProviderEndpoints::production();
        endpoints.graph = QStringLiteral("https://graph.example.test");
        ProviderEndpoints::setCurrent(endpoints);
    }

    void cleanupTestCase() { ProviderEndpoints::setCurrent(std::nullopt); }

    void authorizedRequest_data()
    {
        using Items = GraphProvider::QueryItems;
        QTest::addColumn<QString>("path");
        QTest::addColumn<Items>("items");
        // Empty: the request is refused before a token is asked for.
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QString>("failure");
        const QString outside = QStringLiteral("Invalid response: Graph link outside the service root: ");
        QTest::newRow("relative with $top") << "/me/mailFolders" << Items{{"$top", "100"}}
                                            << QByteArray("https://graph.example.test/v1.0/me/mailFolders?$top=100") << "";
        QTest::newRow("commas stay") << "/me/mailFolders" << Items{{"$select", "id,displayName"}}
                                     << QByteArray("https://graph.example.test/v1.0/me/mailFolders?$select=id,displayName") << "";
        QTest::newRow("separators and non-ASCII encoded")
            << "/me/messages" << Items{{"$search", "\"a+b & c=d #5 100% Ü\""}}
            << QByteArray("https://graph.example.test/v1.0/me/messages?$search=%22a%2Bb%20%26%20c%3Dd%20%235%20100%25%20%C3%9C%22")
            << "";
        QTest::newRow("link as it came")
            << "https://graph.example.test/v1.0/me/mailFolders?%24top=100&%24skip=100" << Items{}
            << QByteArray("https://graph.example.test/v1.0/me/mailFolders?%24top=100&%24skip=100") << "";
        QTest::newRow("link keeps its query first")
            << "https://graph.example.test/v1.0/me/messages?%24skip=5" << Items{{"$top", "1"}}
            << QByteArray("https://graph.example.test/v1.0/me/messages?%24skip=5&$top=1") << "";
        QTest::newRow("link to another host") << "https://evil.example.net/v1.0/me/mailFolders" << Items{} << QByteArray()
                                              << outside + "https://evil.example.net/v1.0/me/mailFolders";
        QTest::newRow("link over http") << "http://graph.example.test/v1.0/me" << Items{} << QByteArray()
                                        << outside + "http://graph.example.test/v1.0/me";
        QTest::newRow("link to another port") << "https://graph.example.test:8443/v1.0/me" << Items{} << QByteArray()
                                              << outside + "https://graph.example.test:8443/v1.0/me";
        QTest::newRow("link to another version") << "https://graph.example.test/beta/me" << Items{} << QByteArray()
                                                 << outside + "https://graph.example.test/beta/me";
        QTest::newRow("link that does not parse") << "https://graph.example.test/v1.0/me x" << Items{} << QByteArray()
                                                  << "Invalid response: Invalid Graph API path: https://graph.example.test/v1.0/me x";
    }

    void authorizedRequest()
    {
        QFETCH(QString, path);
        QFETCH(GraphProvider::QueryItems, items);
        QFETCH(QByteArray, url);
        QFETCH(QString, failure);
        GraphProvider provider(QStringLiteral("acct"), m_token, std::nullopt);
        const int askedBefore = m_token->asked;
        try {
            const QNetworkRequest request = ORV_AWAIT(provider.authorizedRequest(path, items));
            QVERIFY2(failure.isEmpty(), "the request was built");
            QCOMPARE(request.url().toEncoded(), url);
            QCOMPARE(request.rawHeader("Authorization"), QByteArray("Bearer t0ken"));
            QCOMPARE(request.rawHeader("Prefer"), QByteArray(R"(IdType="ImmutableId")"));
            QVERIFY(!request.hasRawHeader("Content-Type"));
            QCOMPARE(m_token->asked, askedBefore + 1);
        } catch (const MailProviderError &error) {
            QCOMPARE(error.description(), failure);
            QCOMPARE(m_token->asked, askedBefore);
        }
    }

    void mailboxPaths()
    {
        GraphProvider own(QStringLiteral("acct"), m_token, std::nullopt);
        QCOMPARE(own.mailboxPath(QStringLiteral("/messages")), QStringLiteral("/me/messages"));
        GraphProvider shared(QStringLiteral("acct"), m_token, QStringLiteral("team/../x@example.com"));
        QCOMPARE(shared.mailboxPath(QStringLiteral("/messages")), QStringLiteral("/users/team%2F..%2Fx%40example.com/messages"));
        QCOMPARE(GraphProvider::apiPathComponent(QStringLiteral("a=b/c+d-e_f.g:h")), QStringLiteral("a%3Db%2Fc%2Bd-e_f.g:h"));
    }

    void statusTable_data()
    {
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        QTest::newRow("no HTTP answer") << std::optional<int>() << QByteArray() << QByteArray() << "Invalid response: Non-HTTP response";
        QTest::newRow("204 without body") << std::optional(204) << QByteArray() << QByteArray() << "";
        QTest::newRow("401") << std::optional(401) << QByteArray() << QByteArray("{}") << "The authentication token has expired.";
        QTest::newRow("429 in seconds") << std::optional(429) << QByteArray("30") << QByteArray() << "Rate limited. Retry after 30 seconds.";
        QTest::newRow("429 as a date") << std::optional(429) << QByteArray("Fri, 18 Dec 2026 11:00:00 GMT") << QByteArray()
                                       << "Rate limited. Try again later.";
        QTest::newRow("429 without header") << std::optional(429) << QByteArray() << QByteArray() << "Rate limited. Try again later.";
        QTest::newRow("409 with its body") << std::optional(409) << QByteArray() << QByteArray("{\"error\":1}")
                                           << "Server error 409: {\"error\":1}";
        QTest::newRow("500 not UTF-8") << std::optional(500) << QByteArray() << QByteArray("\xff\xfe x") << "Server error 500: <unreadable>";
    }

    void statusTable()
    {
        QFETCH(std::optional<int>, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        net::HTTPResponse response;
        response.statusCode = status;
        response.body = body;
        if (!retryAfter.isEmpty())
            response.headers.append({QByteArray("retry-after"), retryAfter});
        try {
            GraphProvider::validateResponse(response);
            QVERIFY(failure.isEmpty());
        } catch (const MailProviderError &error) {
            QCOMPARE(error.description(), failure);
        }
    }

    void aliasesResolveWithAnEmptyCache_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("resolved");
        QTest::newRow("Inbox") << "Inbox" << "inbox";
        QTest::newRow("Sent") << "Sent" << "sentitems";
        QTest::newRow("SentItems") << "SentItems" << "sentitems";
        QTest::newRow("Drafts") << "DRAFTS" << "drafts";
        QTest::newRow("Trash") << "Trash" << "deleteditems";
        QTest::newRow("DeletedItems") << "deleteditems" << "deleteditems";
        QTest::newRow("Junk") << "Junk" << "junkemail";
        QTest::newRow("JunkEmail") << "JunkEmail" << "junkemail";
        QTest::newRow("Archive") << "archive" << "archive";
        QTest::newRow("a display name") << "Sent Items" << "";
        QTest::newRow("an id not cached") << "AAMkAD=" << "";
    }

    void aliasesResolveWithAnEmptyCache()
    {
        QFETCH(QString, name);
        QFETCH(QString, resolved);
        GraphProvider provider(QStringLiteral("acct"), m_token, std::nullopt);
        try {
            QCOMPARE(provider.resolveFolderID(name), resolved);
        } catch (const MailProviderError &error) {
            QVERIFY(resolved.isEmpty());
            QCOMPARE(error.description(), QStringLiteral("Folder '%1' not found.").arg(name));
        }
    }

    void disconnectedProvider()
    {
        GraphProvider provider(QStringLiteral("acct"), m_token, std::nullopt);
        ORV_AWAIT(provider.disconnect());
        QVERIFY(!provider.isConnected());
        QVERIFY(expectNotConnected(provider.listFolders()));
        QVERIFY(expectNotConnected(provider.emptyFolder(MailFolder{})));
        QVERIFY(expectNotConnected(provider.createFolder(QStringLiteral("Q3"), std::nullopt)));
    }
};

ORVANE_TEST_CLASS(GraphProviderTests)
#include "GraphProviderTests.moc"
