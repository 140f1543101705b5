#include "AwaitTask.h"
#include "GraphStub.h"
#include "GraphTestSupport.h"
#include "OAuthStub.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Providers/GraphOAuthConfig.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneNetwork/Graph/GraphProvider.h"
#include "OrvaneNetwork/OAuth/OAuthAuthenticator.h"

#include <QFile>
#include <QTest>

using namespace orvane;
using namespace orvane::test;

namespace {
const QString microsoftGrant = QStringLiteral("M.graph-stub-grant");
const QString issuedToken = QStringLiteral("graph-issued-access");
} // namespace

// The Graph engine with the real Microsoft sign-in: the token the token
// endpoint stub issues on a refresh is the one the Graph stub accepts.
class GraphSignInTests : public QObject {
    Q_OBJECT

    TestEnvironment m_env;
    OAuthStub m_oauth;
    GraphStub m_graph;
    SecurityAuditLog m_audit;

    std::shared_ptr<GraphAuthenticator> authenticator(const QString &account)
    {
        return std::make_shared<GraphAuthenticator>(QStringLiteral("stub-azure-client"), QStringLiteral("common"),
                                                    account, std::nullopt, GraphOAuthConfig::graphScopes(),
                                                    OAuthAuthenticatorServices{nullptr, &m_audit});
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestEnvironment::makeHomeFolders(m_env.root());
        m_env.setEnv("ORVANE_HOME", QFile::encodeName(m_env.root()));
        m_audit.initialize();
        QString error;
        QVERIFY2(m_oauth.start({{}, {microsoftGrant}, issuedToken, {}}, &error), qPrintable(error));
        GraphStub::Options options;
        options.tokens = {issuedToken};
        QVERIFY2(m_graph.start(options, &error), qPrintable(error));
        // One authority file naming both stubs' authorities.
        const QString authorities = m_env.root() + QStringLiteral("/authorities.pem");
        QFile combined(authorities);
        QVERIFY(combined.open(QIODevice::WriteOnly));
        for (const FixtureServer *server : {static_cast<const FixtureServer *>(&m_oauth), static_cast<const FixtureServer *>(&m_graph)}) {
            QFile ca(server->info().value(QStringLiteral("caCert")).toString());
            QVERIFY(ca.open(QIODevice::ReadOnly));
            combined.write(ca.readAll() + "\n");
        }
        combined.close();
        ProviderEndpoints endpoints = m_oauth.endpoints();
        endpoints.graph = m_graph.base();
        endpoints.caFile = authorities;
        ProviderEndpoints::setCurrent(endpoints);
    }

    void cleanupTestCase()
    {
        ProviderEndpoints::setCurrent(std::nullopt);
        KeychainManager::resetFallbackStorageForTesting();
        m_audit.close();
    }

    void anExpiredTokenIsRenewedBeforeGraphSeesIt()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        ORV_AWAIT(KeychainManager::shared().save(
            QStringLiteral("com.orvane.keychain.graph.G1"),
            OAuthToken{QStringLiteral("expired-access"), microsoftGrant, QStringLiteral("Bearer"), now.addSecs(-60),
                       GraphOAuthConfig::graphScopes(), now.addSecs(-3660)}));
        GraphProvider provider(QStringLiteral("G1"), authenticator(QStringLiteral("G1")), std::nullopt);
        ORV_AWAIT(provider.connect());
        QVERIFY(provider.isConnected());
        QCOMPARE(m_oauth.requests(QStringLiteral("/common/oauth2/v2.0/token")).size(), 1);
        const QList<QJsonObject> sent = m_graph.requests();
        QVERIFY(!sent.isEmpty());
        for (const QJsonObject &request : sent)
            QCOMPARE(request.value(QStringLiteral("headers")).toObject().value(QStringLiteral("authorization")).toString(),
                     QStringLiteral("Bearer ") + issuedToken);
    }

    // A token the service refuses while our clock still holds it good (the
    // clock was off when it was issued, or the service withdrew it early):
    // the next attempt renews it rather than sending it again, and so does
    // a reconnect's fresh sign-in object, which reads the stored copy.
    void aRefusedTokenIsRenewedNextTime_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("fresh");
        QTest::newRow("same sign-in") << QStringLiteral("G3") << false;
        QTest::newRow("fresh sign-in") << QStringLiteral("G4") << true;
    }

    void aRefusedTokenIsRenewedNextTime()
    {
        QFETCH(QString, account);
        QFETCH(bool, fresh);
        const QString key = QStringLiteral("com.orvane.keychain.graph.") + account;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        ORV_AWAIT(KeychainManager::shared().save(
            key, OAuthToken{QStringLiteral("withdrawn-access"), microsoftGrant, QStringLiteral("Bearer"),
                            now.addSecs(3000), GraphOAuthConfig::graphScopes(), now.addSecs(-600)}));
        const qsizetype refreshes = m_oauth.requests(QStringLiteral("/common/oauth2/v2.0/token")).size();
        auto provider = std::make_unique<GraphProvider>(account, authenticator(account), std::nullopt);
        QCOMPARE(mailFailureOf(provider->connect()), MailProviderError::tokenExpired().description());
        if (fresh)
            provider = std::make_unique<GraphProvider>(account, authenticator(account), std::nullopt);
        ORV_AWAIT(provider->connect());
        QCOMPARE(m_oauth.requests(QStringLiteral("/common/oauth2/v2.0/token")).size(), refreshes + 1);
        QCOMPARE(ORV_AWAIT(KeychainManager::shared().loadObject<OAuthToken>(key)).accessToken, issuedToken);
    }

    // Nothing stored: connect asks for a sign-in and Graph hears nothing.
    void withoutATokenNothingReachesGraph()
    {
        const qsizetype before = m_graph.requests().size();
        GraphProvider provider(QStringLiteral("G2"), authenticator(QStringLiteral("G2")), std::nullopt);
        try {
            ORV_AWAIT(provider.connect());
            QFAIL("connected without a token");
        } catch (const MailProviderError &error) {
            QCOMPARE(error.kind(), MailProviderError::Kind::authenticationRequired);
        }
        QCOMPARE(m_graph.requests().size(), before);
    }
};

ORVANE_TEST_CLASS(GraphSignInTests)
#include "GraphSignInTests.moc"
