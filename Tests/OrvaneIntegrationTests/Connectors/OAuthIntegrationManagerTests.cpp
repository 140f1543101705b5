#include "AwaitTask.h"
#include "HttpsFakeServer.h"
#include "OAuthStub.h"
#include "ProcessIntegrationServices.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneIntegration/Connectors/OAuthIntegrationManager.h"
#include "OrvaneIntegration/Connectors/Todoist.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString todoistService = u"com.orvane.integration.todoist"_s;

// Todoist's configuration with the pieces a case changes.
class EditedConfig final : public OAuthIntegrationConfig {
public:
    explicit EditedConfig(std::shared_ptr<const OAuthIntegrationConfig> base) : m_base(std::move(base)) {}
    QUrl authorization;
    QUrl token;
    QString serviceID() const override { return m_base->serviceID(); }
    QString displayName() const override { return m_base->displayName(); }
    QUrl authorizationURL() const override { return authorization.isEmpty() ? m_base->authorizationURL() : authorization; }
    QUrl tokenURL() const override { return token.isEmpty() ? m_base->tokenURL() : token; }
    QString clientID() const override { return m_base->clientID(); }
    QString clientSecret() const override { return m_base->clientSecret(); }
    QStringList scopes() const override { return m_base->scopes(); }
    QString callbackScheme() const override { return m_base->callbackScheme(); }
    QString redirectURI() const override { return m_base->redirectURI(); }

private:
    std::shared_ptr<const OAuthIntegrationConfig> m_base;
};

std::optional<OAuthToken> storedToken()
{
    const std::optional<QByteArray> data = awaitTask(KeychainManager::shared().loadServiceItem(todoistService, u"oauth_token"_s));
    if (!data)
        return std::nullopt;
    return json::decode<OAuthToken>(*data);
}

void storeToken(const OAuthToken &token)
{
    QCOMPARE(awaitTask(KeychainManager::shared().saveServiceItem(todoistService, u"oauth_token"_s, json::encode(token))), 0);
}

OAuthToken tokenExpiringAt(QDateTime expiry, std::optional<QString> refresh)
{
    return {u"old-access"_s, std::move(refresh), u"Bearer"_s, expiry, {}, expiry.addSecs(-3600)};
}

QString failureOf(orvane::Task<> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const std::exception &error) {
        return errorDescription(error);
    }
    return {};
}

} // namespace

// Todoist signed in through the browser leg of oauth_stub.py (curl follows
// the page to its redirect, which comes back through the callback router as
// the desktop's scheme handler hands it over), the token kept in the secret
// store, and the refresh against scripted token answers.
class OAuthIntegrationManagerTests : public QObject {
    Q_OBJECT

    TestEnvironment m_env;
    OAuthStub m_stub;
    HttpsFakeServer m_tokens;
    QList<QUrl> m_opened;
    bool m_browserWorks = true;

    std::shared_ptr<const OAuthIntegrationConfig> todoist() const
    {
        return TodoistOAuthConfig::make(OAuthStub::todoistClient(), OAuthStub::todoistSecret());
    }

    // The scripted token endpoint at `path`, for the refresh cases.
    std::shared_ptr<const OAuthIntegrationConfig> refreshingAt(const QString &path) const
    {
        ProviderEndpoints endpoints = m_stub.endpoints();
        endpoints.caFile = m_tokens.rootPath();
        ProviderEndpoints::setCurrent(endpoints);
        auto config = std::make_shared<EditedConfig>(todoist());
        config->token = m_tokens.url(path, u"127.0.0.1"_s);
        return config;
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestEnvironment::makeHomeFolders(m_env.root());
        m_env.setEnv("ORVANE_HOME", QFile::encodeName(m_env.root()));
        QString error;
        QVERIFY2(m_stub.start({}, &error), qPrintable(error));
        const QJsonObject routes{
            {u"/refresh-ok"_s, QJsonArray{QJsonObject{{u"status"_s, 200}, {u"body"_s, u"{\"access_token\":\"new-access\"}"_s}}}},
            {u"/refresh-401"_s, QJsonArray{QJsonObject{{u"status"_s, 401}, {u"body"_s, u"{\"error\":\"invalid_grant\"}"_s}}}},
        };
        QVERIFY2(m_tokens.start(routes, &error), qPrintable(error));
        installBrowser();
    }

    void cleanupTestCase()
    {
        LinkHandler::setReportingOpener(nullptr);
        ProviderEndpoints::setCurrent(std::nullopt);
        KeychainManager::resetFallbackStorageForTesting();
    }

    void init()
    {
        m_stub.setMode(u"normal"_s);
        ProviderEndpoints endpoints = m_stub.endpoints();
        endpoints.caFile = m_stub.caPath();
        ProviderEndpoints::setCurrent(endpoints);
        KeychainManager::resetFallbackStorageForTesting();
        m_browserWorks = true;
        m_opened.clear();
    }

    void signInKeepsBearerTokenForAnHour()
    {
        OAuthIntegrationManager manager(processSignInServices());
        QSignalSpy states(&manager, &OAuthIntegrationManager::connectionStatesChanged);
        // A query the configured page already had is replaced.
        auto config = std::make_shared<EditedConfig>(todoist());
        config->authorization = QUrl(m_stub.base() + u"/oauth/authorize?preset=1&client_id=other"_s);
        ORV_AWAIT(manager.authenticate(config));

        QCOMPARE(manager.connectionState(u"todoist"_s), std::optional(OAuthConnectionState::connected));
        QVERIFY(!manager.error(u"todoist"_s));
        QCOMPARE(states.count(), 2); // authenticating, connected

        const QUrlQuery query(m_opened.constLast());
        QCOMPARE(m_opened.constLast().path(), u"/oauth/authorize"_s);
        QStringList names;
        for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded))
            names.append(name);
        QCOMPARE(names, (QStringList{u"client_id"_s, u"redirect_uri"_s, u"response_type"_s, u"scope"_s, u"state"_s}));
        QCOMPARE(query.queryItemValue(u"client_id"_s), OAuthStub::todoistClient());
        QCOMPARE(query.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded), u"orvane://oauth/todoist"_s);
        QCOMPARE(query.queryItemValue(u"response_type"_s), u"code"_s);
        QCOMPARE(query.queryItemValue(u"scope"_s, QUrl::FullyDecoded), u"task:add,data:read"_s);
        const QString state = query.queryItemValue(u"state"_s);
        QCOMPARE(state.size(), 36);
        QCOMPARE(state, state.toUpper());

        // The code exchange: the form body escapes the redirect and the secret.
        const QList<QJsonObject> exchanges = m_stub.requests(u"/oauth/access_token"_s);
        QCOMPARE(exchanges.size(), 1);
        const QString body = exchanges.constFirst().value(u"body"_s).toString();
        QVERIFY2(body.contains(u"redirect_uri=orvane%3A%2F%2Foauth%2Ftodoist"_s), qPrintable(body));
        QVERIFY2(body.contains(u"client_secret=stub+todoist%2Bsecret%2F%26%3D"_s), qPrintable(body));
        QVERIFY(body.contains(u"grant_type=authorization_code"_s));
        QVERIFY(!exchanges.constFirst().value(u"headers"_s).toObject().contains(u"authorization"_s));

        // Todoist gives no lifetime and no refresh token: its token lasts
        // until revoked, and is still the service's connection in a day.
        const std::optional<OAuthToken> token = storedToken();
        QVERIFY(token);
        QCOMPARE(token->tokenType, u"Bearer"_s);
        QVERIFY2(token->expiresAt > token->issuedAt.addYears(1000), qPrintable(token->expiresAt.toString(Qt::ISODate)));
        QVERIFY(!token->refreshToken);

        // Signing in again replaces the item.
        ORV_AWAIT(manager.authenticate(todoist()));
        QVERIFY(storedToken()->accessToken != token->accessToken);
    }

    void signInFailures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("browserWorks");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("sentence");
        const QString secret = OAuthStub::todoistSecret();
        QTest::newRow("no state") << u"no_state"_s << true << secret
                                  << u"OAuth state parameter mismatch — possible CSRF attack."_s;
        QTest::newRow("another state") << u"other_state"_s << true << secret
                                       << u"OAuth state parameter mismatch — possible CSRF attack."_s;
        QTest::newRow("refused, right state") << u"access_denied"_s << true << secret
                                              << u"No authorization code received from the service."_s;
        QTest::newRow("400 from token endpoint") << u"normal"_s << true << u"wrong"_s
                                                 << u"Token exchange failed: {\"error\": \"bad_client_secret\"}"_s;
        QTest::newRow("no access_token") << u"no_access_token"_s << true << secret
                                         << u"Invalid response from the token endpoint."_s;
        QTest::newRow("browser refuses") << u"normal"_s << false << secret
                                         << u"Failed to start the OAuth authentication session."_s;
    }

    void signInFailures()
    {
        QFETCH(QString, mode);
        QFETCH(bool, browserWorks);
        QFETCH(QString, secret);
        QFETCH(QString, sentence);
        m_stub.setMode(mode);
        m_browserWorks = browserWorks;
        OAuthIntegrationManager manager(processSignInServices());
        QCOMPARE(failureOf(manager.authenticate(TodoistOAuthConfig::make(OAuthStub::todoistClient(), secret))),
                 sentence);
        QCOMPARE(manager.connectionState(u"todoist"_s), std::optional(OAuthConnectionState::error));
        QCOMPARE(manager.error(u"todoist"_s), std::optional<QString>(sentence));
        QVERIFY(!storedToken());
        QVERIFY(!WebAuthCallbackRouter::shared().pendingProvider());
    }

    void cancelledSignInEndsWithItsSentence()
    {
        OAuthIntegrationManager manager(processSignInServices());
        // The browser never comes back; the waiting dialog's Cancel ends it.
        LinkHandler::setReportingOpener([](const QUrl &) { return true; });
        auto task = manager.authenticate(todoist());
        QTRY_VERIFY(WebAuthCallbackRouter::shared().pendingProvider().has_value());
        QCOMPARE(WebAuthCallbackRouter::shared().pendingProviderName(), u"Todoist"_s);
        WebAuthCallbackRouter::shared().cancel(WebAuthProvider::integration);
        QCOMPARE(failureOf(std::move(task)), u"The sign-in was cancelled."_s);
        QCOMPARE(manager.connectionState(u"todoist"_s), std::optional(OAuthConnectionState::error));
        installBrowser();
    }

    void tokenAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<double>("lifetime");
        QTest::addColumn<QStringList>("scopes");
        QTest::addColumn<QString>("type");
        QTest::newRow("expires_in as text") << QByteArray(R"({"access_token":"a","expires_in":"7200"})") << 3600.0
                                            << QStringList{} << u"Bearer"_s;
        QTest::newRow("fractional lifetime") << QByteArray(R"({"access_token":"a","expires_in":90.5,"token_type":"mac"})")
                                             << 90.5 << QStringList{} << u"mac"_s;
        QTest::newRow("empty scope piece dropped") << QByteArray(R"({"access_token":"a","scope":"a,b,,c"})") << 3600.0
                                                   << QStringList{u"a"_s, u"b"_s, u"c"_s} << u"Bearer"_s;
        QTest::newRow("spaces are not separators") << QByteArray(R"({"access_token":"a","scope":"a b"})") << 3600.0
                                                   << QStringList{u"a b"_s} << u"Bearer"_s;
    }

    void tokenAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(double, lifetime);
        QFETCH(QStringList, scopes);
        QFETCH(QString, type);
        const OAuthToken token = OAuthIntegrationManager::parseTokenResponse(body, u"kept"_s);
        QCOMPARE(double(token.issuedAt.msecsTo(token.expiresAt)) / 1000.0, lifetime);
        QCOMPARE(token.scopes, scopes);
        QCOMPARE(token.tokenType, type);
        QCOMPARE(token.refreshToken, std::optional<QString>(u"kept"_s));
    }

    // A lifetime too long for any date (how some servers say "never") is a
    // long one, not one that wrapped to an expiry long past.
    void lifetimesBeyondAnyDate()
    {
        const OAuthToken lasting =
            OAuthIntegrationManager::parseTokenResponse(R"({"access_token":"a","expires_in":1e20})", std::nullopt);
        QVERIFY2(lasting.expiresAt > lasting.issuedAt.addYears(1000), qPrintable(lasting.expiresAt.toString(Qt::ISODate)));
        const OAuthToken spent =
            OAuthIntegrationManager::parseTokenResponse(R"({"access_token":"a","expires_in":-1e20})", std::nullopt);
        QVERIFY(spent.expiresAt < spent.issuedAt);
    }

    void refreshKeepsTheStoredRefreshToken()
    {
        storeToken(tokenExpiringAt(QDateTime::currentDateTimeUtc().addSecs(-5), u"stored-refresh"_s));
        OAuthIntegrationManager manager(processSignInServices());
        ORV_AWAIT(manager.loadInitialStates({u"todoist"_s}));
        QCOMPARE(manager.error(u"todoist"_s), std::optional<QString>(u"Token expired"_s));
        QCOMPARE(ORV_AWAIT(manager.accessToken(u"todoist"_s, refreshingAt(u"/refresh-ok"_s))), std::optional<QString>(u"new-access"_s));
        QCOMPARE(storedToken()->refreshToken, std::optional<QString>(u"stored-refresh"_s));
        QCOMPARE(storedToken()->accessToken, u"new-access"_s);
        const QJsonObject request = m_tokens.requests().constLast();
        QVERIFY(request.value(u"body"_s).toString().contains(u"grant_type=refresh_token"_s));
        QVERIFY(request.value(u"body"_s).toString().contains(u"refresh_token=stored-refresh"_s));
    }

    void refusedRefreshKeepsTheItem()
    {
        const OAuthToken old = tokenExpiringAt(QDateTime::currentDateTimeUtc(), u"stored-refresh"_s);
        storeToken(old);
        OAuthIntegrationManager manager(processSignInServices());
        QVERIFY(!ORV_AWAIT(manager.accessToken(u"todoist"_s, refreshingAt(u"/refresh-401"_s))));
        QCOMPARE(manager.connectionState(u"todoist"_s), std::optional(OAuthConnectionState::error));
        QCOMPARE(manager.error(u"todoist"_s), std::optional<QString>(u"Token refresh failed"_s));
        QCOMPARE(storedToken()->accessToken, old.accessToken);
    }

    void storedTokenStates()
    {
        OAuthIntegrationManager manager(processSignInServices());
        // Expired without a refresh token: disconnected, the item stays.
        storeToken(tokenExpiringAt(QDateTime::currentDateTimeUtc(), std::nullopt));
        QVERIFY(!ORV_AWAIT(manager.accessToken(u"todoist"_s, todoist())));
        QCOMPARE(manager.connectionState(u"todoist"_s), std::optional(OAuthConnectionState::disconnected));
        QVERIFY(storedToken());

        storeToken(tokenExpiringAt(QDateTime::currentDateTimeUtc().addSecs(600), std::nullopt));
        ORV_AWAIT(manager.loadInitialStates({u"todoist"_s}));
        QCOMPARE(manager.connectionState(u"todoist"_s), std::optional(OAuthConnectionState::connected));
        QCOMPARE(ORV_AWAIT(manager.accessToken(u"todoist"_s, nullptr)), std::optional<QString>(u"old-access"_s));

        QCOMPARE(awaitTask(KeychainManager::shared().saveServiceItem(todoistService, u"oauth_token"_s, "not json")), 0);
        ORV_AWAIT(manager.loadInitialStates({u"todoist"_s}));
        QCOMPARE(manager.connectionState(u"todoist"_s), std::optional(OAuthConnectionState::disconnected));
    }

    void disconnectForgetsWithoutAsking()
    {
        storeToken(tokenExpiringAt(QDateTime::currentDateTimeUtc().addSecs(600), u"r"_s));
        OAuthIntegrationManager manager(processSignInServices());
        ORV_AWAIT(manager.loadInitialStates({u"todoist"_s}));
        const qsizetype stubRequests = m_stub.requests().size();
        const qsizetype tokenRequests = m_tokens.requests().size();
        ORV_AWAIT(manager.disconnect(u"todoist"_s));
        QVERIFY(!storedToken());
        QCOMPARE(manager.connectionState(u"todoist"_s), std::optional(OAuthConnectionState::disconnected));
        QVERIFY(!manager.error(u"todoist"_s));
        QCOMPARE(m_stub.requests().size(), stubRequests);
        QCOMPARE(m_tokens.requests().size(), tokenRequests);
    }

private:
    void installBrowser()
    {
        LinkHandler::setReportingOpener([this](const QUrl &url) {
            m_opened.append(url);
            if (!m_browserWorks)
                return false;
            m_stub.browse(url, [](const QUrl &callback) { WebAuthCallbackRouter::shared().offer(callback); });
            return true;
        });
    }
};

ORVANE_TEST_CLASS(OAuthIntegrationManagerTests)
#include "OAuthIntegrationManagerTests.moc"
