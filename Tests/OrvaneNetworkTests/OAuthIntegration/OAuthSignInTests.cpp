/*
 * Takes Gmail, Graph and Yahoo authenticators through complete sign-ins and checks the page
 * opened, the code exchange, the stored token and the audit entry. authorize() opens its page
 * through LinkHandler, where an opener installed by initTestCase records the URL and lets the stub
 * browse it; the callback then goes to WebAuthCallbackRouter, which wakes the waiting sign-in.
 * Tests steer this path with the stub's mode, m_browserWorks and m_interpose, which init() resets
 * each time. The opener, router, endpoints and keychain storage are process-wide, so
 * cleanupTestCase removes the opener and resets the endpoints and storage.
 */
#include "AwaitTask.h"
#include "OAuthStub.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Providers/GraphOAuthConfig.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneNetwork/OAuth/OAuthAuthenticator.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"
#include "OrvaneNetwork/OAuth/WebAuthorization.h"

#include <QCryptographicHash>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// Gives the error's description, or an empty string on success. A sign-in that unexpectedly works
// therefore fails the comparison with the expected sentence.
template<typename T>
QString signInFailureOf(orvane::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const OrvaneError &error) {
        return error.description();
    }
    return {};
}

// Treats a KeychainError as "nothing stored". Callers check the result before they use its fields.
std::optional<OAuthToken> item(const QString &key)
{
    try {
        return awaitTask(KeychainManager::shared().loadObject<OAuthToken>(key));
    } catch (const KeychainError &) {
        return std::nullopt;
    }
}

} // namespace

// Whole sign-ins of the three providers against the stand-in for their
// authorization and token endpoints, with a browser that follows the
// provider's page to its redirect (curl) and hands the redirect back the way
// the desktop does, through the callback router.
class OAuthSignInTests : public QObject {
    Q_OBJECT

    TestEnvironment m_env;
    OAuthStub m_stub;
    SecurityAuditLog m_audit;
    // What the browser was asked to open, and whether it opens at all.
    QList<QUrl> m_opened;
    // When false, the opener still records the URL but reports that nothing was opened, which
    // makes the sign-in fail before there is a redirect.
    bool m_browserWorks = true;
    // Called instead of delivering the redirect, when set.
    std::function<void(const QUrl &)> m_interpose;

    OAuthAuthenticatorServices services() { return {nullptr, &m_audit}; }

    // Requires the detail and the event type to match in the same entry, so a failure text logged
    // as a success would not count. It searches the recent entries of the whole run, not just
    // those of the current test.
    bool audited(const QString &detail, SecurityAuditEventType event) const
    {
        for (const SecurityAuditLog::Entry &entry : m_audit.recentEntries(1000)) {
            if (entry.detail == detail && entry.event == event)
                return true;
        }
        return false;
    }

    // The client ID comes from the stub, which plays the provider and has to recognise it. The
    // account decides the keychain key, "com.orvane.keychain.graph." plus its name.
    std::shared_ptr<GraphAuthenticator> graph(const QString &account)
    {
        return std::make_shared<GraphAuthenticator>(OAuthStub::microsoftClient(), GraphOAuthConfig::commonTenant(),
                                                    account, std::nullopt, GraphOAuthConfig::graphScopes(), services());
    }

    std::shared_ptr<GmailAuthenticator> gmail(const QString &account)
    {
        return std::make_shared<GmailAuthenticator>(OAuthStub::googleClient(), account, std::nullopt, services());
    }

    // Yahoo is the one provider here that is also given a client secret; yahooSignInAndRefresh
    // checks that it travels in the Authorization header.
    std::shared_ptr<YahooAuthenticator> yahoo(const QString &account)
    {
        return std::make_shared<YahooAuthenticator>(OAuthStub::yahooClient(), OAuthStub::yahooSecret(), account,
                                                    std::nullopt, services());
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestEnvironment::makeHomeFolders(m_env.root());
        m_env.setEnv("ORVANE_HOME", QFile::encodeName(m_env.root()));
        m_audit.initialize();
        QString error;
        // No grants are registered in advance: the refresh tokens used later are issued during the
        // sign-ins themselves.
        QVERIFY2(m_stub.start({}, &error), qPrintable(error));
        // The opener captures this object, so cleanupTestCase has to remove it before the object
        // is gone.
        LinkHandler::setReportingOpener([this](const QUrl &url) {
            m_opened.append(url);
            if (!m_browserWorks)
                return false;
            // m_interpose is looked up when the redirect arrives and not when the page is opened.
            // A test can set it at any time before then, and when it is set the router sees
            // nothing unless the test passes the callback on.
            m_stub.browse(url, [this](const QUrl &callback) {
                if (m_interpose)
                    m_interpose(callback);
                else
                    WebAuthCallbackRouter::shared().offer(callback);
            });
            return true;
        });
    }

    void cleanupTestCase()
    {
        LinkHandler::setReportingOpener(nullptr);
        ProviderEndpoints::setCurrent(std::nullopt);
        KeychainManager::resetFallbackStorageForTesting();
    }

    // Runs before each function and data row, so a refused browser or a cancelling m_interpose
    // from one failedSignIns row does not reach the next. Files set with setFile are not reset
    // here; the test that sets them has to do it.
    void init()
    {
        m_stub.setMode(QStringLiteral("normal"));
        ProviderEndpoints::setCurrent(m_stub.endpoints());
        m_browserWorks = true;
        m_interpose = nullptr;
        m_opened.clear();
    }

    void googleSignInWithPKCE()
    {
        const OAuthToken token = ORV_AWAIT(gmail(QStringLiteral("G1"))->authorize());

        // The page asked for: the documented items in order, state last.
        const QUrl page = m_opened.constLast();
        // Splits the query by hand to keep the order of its items. The fully encoded form is
        // needed because an ampersand inside a value then appears as %26 and does not split it.
        // From "prompt=consent" only "prompt" is kept.
        const QStringList names = [&] {
            QStringList result;
            for (const QString &piece : page.query(QUrl::FullyEncoded).split(u'&'))
                result.append(piece.section(u'=', 0, 0));
            return result;
        }();
        QCOMPARE(names, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "access_type", "prompt",
                                     "login_hint", "code_challenge", "code_challenge_method", "state"}));
        // Called without an argument, authorize() asks for consent; authorize(false), further
        // down, asks for select_account instead.
        QCOMPARE(oauth::firstQueryValue(page, QStringLiteral("prompt")), QStringLiteral("consent"));
        // The item is present but empty. A missing one would give an empty optional, which is not
        // equal to an empty string.
        QCOMPARE(oauth::firstQueryValue(page, QStringLiteral("login_hint")), QString());
        // An S256 challenge is a SHA-256 digest of 32 bytes, or 256 bits. Base64url carries 6 bits
        // per character, so 42 characters hold only 252 and a 43rd is needed; no padding follows.
        // The state has the same length.
        QCOMPARE(oauth::firstQueryValue(page, QStringLiteral("code_challenge"))->size(), 43);
        QCOMPARE(oauth::firstQueryValue(page, QStringLiteral("state"))->size(), 43);

        // The exchange the stub accepted (it checks code, redirect and S256).
        const QJsonObject form = m_stub.requests(QStringLiteral("/token")).constLast().value(u"form"_s).toObject();
        QCOMPARE(form.value(u"grant_type"_s).toString(), QStringLiteral("authorization_code"));
        QCOMPARE(form.value(u"redirect_uri"_s).toString(), QStringLiteral("example.apps.stub-client:/oauthredirect"));
        // The exchange carries no client secret; the code verifier behind the challenge proves
        // that it comes from the program that opened the page.
        QVERIFY(!form.contains(u"client_secret"_s));
        const std::optional<OAuthToken> stored = item(QStringLiteral("com.orvane.keychain.gmail.G1"));
        QVERIFY(stored && stored->refreshToken);
        QCOMPARE(stored->accessToken, token.accessToken);
        QVERIFY(audited(QStringLiteral("Gmail OAuth authorized"), SecurityAuditEventType::authSuccess));

        // A re-sign-in Google answers without a refresh token keeps the one
        // already stored, so the account still renews an hour later.
        m_stub.setMode(QStringLiteral("no_refresh_token"));
        // This is a new authenticator for the same account, so the old refresh token can only come
        // from the keychain item. It must appear both in the returned token and in the item
        // written afterwards.
        const OAuthToken again = ORV_AWAIT(gmail(QStringLiteral("G1"))->authorize(false));
        QVERIFY(!m_stub.requests(QStringLiteral("/token")).constLast().value(u"body"_s).toString().isEmpty());
        QCOMPARE(again.refreshToken, stored->refreshToken);
        QCOMPARE(item(QStringLiteral("com.orvane.keychain.gmail.G1"))->refreshToken, stored->refreshToken);
        QCOMPARE(oauth::firstQueryValue(m_opened.constLast(), QStringLiteral("prompt")),
                 QStringLiteral("select_account"));
    }

    // A redirect that does not carry the pending sign-in's state (another
    // page, another program) is dropped; the real one still completes.
    void microsoftSignInIgnoresForeignRedirects()
    {
        // The stub is shared with the other tests, so the exchanges are counted from here.
        const qsizetype exchangesBefore = m_stub.requests(QStringLiteral("/common/oauth2/v2.0/token")).size();
        m_interpose = [this, exchangesBefore](const QUrl &callback) {
            WebAuthCallbackRouter &router = WebAuthCallbackRouter::shared();
            // offer() returns true for this link although its state matches no sign-in: the link
            // is taken, but it has no effect. The next two checks show that no code was exchanged
            // and that the Microsoft sign-in is still pending.
            QVERIFY(router.offer(QUrl(QStringLiteral("msauth.com.orvane.app://auth?code=X&state=bogus"))));
            QCOMPARE(m_stub.requests(QStringLiteral("/common/oauth2/v2.0/token")).size(), exchangesBefore);
            QCOMPARE(router.pendingProvider(), WebAuthProvider::microsoft);
            router.offer(callback);
        };
        // The blanks around the address are deliberate: authorizedEmail() must return it trimmed.
        // The name also differs from the user@ address the two lookups give, so the sources cannot
        // be mistaken for one another.
        m_stub.setFile(QStringLiteral("claims.json"), R"({"preferred_username":"  pat@contoso.example  "})");
        auto authenticator = graph(QStringLiteral("M1"));
        ORV_AWAIT(authenticator->authorize());
        QCOMPARE(m_stub.requests(QStringLiteral("/common/oauth2/v2.0/token")).size(), exchangesBefore + 1);
        QVERIFY(item(QStringLiteral("com.orvane.keychain.graph.M1")));
        QVERIFY(audited(QStringLiteral("Graph OAuth authorized"), SecurityAuditEventType::authSuccess));

        // The address: from the ID token, then from the two lookups.
        QCOMPARE(authenticator->authorizedEmail(), QStringLiteral("pat@contoso.example"));
        const auto me = ORV_AWAIT(authenticator->fetchEmailFromGraphMe());
        QVERIFY(me);
        QCOMPARE(me->email, QStringLiteral("user@contoso.example"));
        QCOMPARE(me->displayName, QStringLiteral("Contoso User"));
        QCOMPARE(ORV_AWAIT(authenticator->fetchEmailFromUserInfo()), QStringLiteral("user@contoso.example"));
        // An address made only of blanks counts as none. Even with u@x as userPrincipalName the
        // first lookup gives no result, and the blank email in the second file is treated the same
        // way.
        m_stub.setFile(QStringLiteral("me.json"), R"({"mail":"   ","userPrincipalName":"u@x"})");
        m_stub.setFile(QStringLiteral("userinfo.json"), R"({"sub":"s","email":" "})");
        QVERIFY(!ORV_AWAIT(authenticator->fetchEmailFromGraphMe()));
        QVERIFY(!ORV_AWAIT(authenticator->fetchEmailFromUserInfo()));
        // Emptied again because the stub lives on for the following tests and init() does not
        // touch these files.
        m_stub.setFile(QStringLiteral("me.json"), {});
        m_stub.setFile(QStringLiteral("userinfo.json"), {});
        m_stub.setFile(QStringLiteral("claims.json"), {});
    }

    void failedSignIns_data()
    {
        // The modes "cancel" and "no_browser" are acted out by failedSignIns itself, while the
        // other modes rely on the stub's answer. An empty auditDetail means that the sign-in must
        // add no audit entry.
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("auditDetail");
        // Cancelling gives Google and Yahoo the general sentence, while Microsoft has a message of
        // its own. The audit text is the provider's prefix followed by that same sentence.
        QTest::newRow("Google cancelled") << "google" << "cancel" << "Authentication is required."
                                          << "Gmail OAuth failed: Authentication is required.";
        QTest::newRow("Microsoft cancelled") << "graph" << "cancel" << "[Graph] auth_error: The sign-in was cancelled."
                                             << "Graph OAuth failed: [Graph] auth_error: The sign-in was cancelled.";
        QTest::newRow("Yahoo cancelled") << "yahoo" << "cancel" << "Authentication is required."
                                         << "Yahoo OAuth failed: Authentication is required.";
        QTest::newRow("Microsoft browser refused")
            << "graph" << "no_browser"
            << "[Graph] session_start_failed: Could not present Microsoft sign-in window. Please try again."
            << "Graph OAuth failed: [Graph] session_start_failed: Could not present Microsoft sign-in window. "
               "Please try again.";
        QTest::newRow("Google denied") << "google" << "access_denied" << "[Gmail] oauth_error: access_denied"
                                       << "Gmail OAuth failed: [Gmail] oauth_error: access_denied";
        QTest::newRow("Yahoo denied") << "yahoo" << "access_denied" << "[Yahoo] oauth_error: access_denied"
                                      << "Yahoo OAuth failed: [Yahoo] oauth_error: access_denied";
        // Microsoft's callback errors are not audited.
        QTest::newRow("Microsoft admin consent")
            << "graph" << "consent_required"
            << "[Graph] admin_consent_required: AADSTS65001: The user or administrator has not consented to use the "
               "application."
            << "";
    }

    void failedSignIns()
    {
        QFETCH(QString, provider);
        QFETCH(QString, mode);
        QFETCH(QString, sentence);
        QFETCH(QString, auditDetail);
        m_browserWorks = mode != QLatin1String("no_browser");
        m_stub.setMode(mode);
        // Names other than google and graph fall through to Yahoo, here and in the choice of
        // authenticator below.
        const WebAuthProvider which = provider == QLatin1String("google") ? WebAuthProvider::google
            : provider == QLatin1String("graph")                          ? WebAuthProvider::microsoft
                                                                          : WebAuthProvider::yahoo;
        // Cancels at the moment the redirect would have been delivered, so the sign-in is certain
        // to be pending by then. The callback itself is dropped.
        if (mode == QLatin1String("cancel"))
            m_interpose = [which](const QUrl &) { WebAuthCallbackRouter::shared().cancel(which); };
        // Counts entries of every kind, not only failures, so an unchanged number later means that
        // nothing at all was logged.
        const qsizetype failuresBefore = m_audit.recentEntries(1000).size();
        const QString account = QStringLiteral("F-") + QString::fromLatin1(QTest::currentDataTag());
        // Only the chosen branch is evaluated, so each row starts a single sign-in.
        const QString failure = provider == QLatin1String("google") ? signInFailureOf(gmail(account)->authorize())
            : provider == QLatin1String("graph")                    ? signInFailureOf(graph(account)->authorize())
                                                                    : signInFailureOf(yahoo(account)->authorize());
        QCOMPARE(failure, sentence);
        if (!auditDetail.isEmpty())
            QVERIFY(audited(auditDetail, SecurityAuditEventType::authFailure));
        else
            QCOMPARE(m_audit.recentEntries(1000).size(), failuresBefore);
        // A failed sign-in must also let go of the router; a leftover pending one would reach into
        // the next row.
        QVERIFY(!WebAuthCallbackRouter::shared().pendingProvider());
    }

    void yahooSignInAndRefresh()
    {
        // HTTP Basic joins client and secret with a colon and encodes the result in Base64: "id"
        // and "pw" would give "Basic aWQ6cHc=". The exchange and the refresh must both send this
        // header.
        const QString basic = QStringLiteral("Basic ")
            + QString::fromLatin1((OAuthStub::yahooClient() + u':' + OAuthStub::yahooSecret()).toUtf8().toBase64());
        const OAuthToken token = ORV_AWAIT(yahoo(QStringLiteral("Y1"))->authorize());
        QVERIFY(audited(QStringLiteral("Yahoo OAuth authorized"), SecurityAuditEventType::authSuccess));
        QCOMPARE(token.scopes, QStringList{QStringLiteral("mail-w")});
        const QJsonObject exchange = m_stub.requests(QStringLiteral("/oauth2/get_token")).constLast();
        QCOMPARE(exchange.value(u"headers"_s).toObject().value(u"authorization"_s).toString(), basic);
        // The client is named in the header, so the form must not repeat it.
        QVERIFY(!exchange.value(u"form"_s).toObject().contains(u"client_id"_s));
        QCOMPARE(oauth::firstQueryValue(m_opened.constLast(), QStringLiteral("redirect_uri")),
                 QStringLiteral("com.orvane.app:/oauth2/yahoo/callback"));

        // 100 s before expiry two callers share one refresh.
        OAuthToken dueSoon = token;
        // The copy keeps the refresh token the stub has just issued and is saved for another
        // account, Y2. It has not expired yet but is close enough to expiry to be renewed.
        dueSoon.expiresAt = QDateTime::currentDateTimeUtc().addSecs(100);
        ORV_AWAIT(KeychainManager::shared().save(QStringLiteral("com.orvane.keychain.yahoo.Y2"), dueSoon));
        auto authenticator = yahoo(QStringLiteral("Y2"));
        const qsizetype before = m_stub.requests(QStringLiteral("/oauth2/get_token")).size();
        // Both calls are started before either is awaited; otherwise the second would find the
        // token the first had already renewed.
        auto first = authenticator->validAccessToken();
        auto second = authenticator->validAccessToken();
        const QString a = ORV_AWAIT(std::move(first));
        const QString b = ORV_AWAIT(std::move(second));
        QCOMPARE(a, b);
        // Equal results alone would also fit two callers who were both handed the old token.
        QVERIFY(a != token.accessToken);
        const QList<QJsonObject> refreshes = m_stub.requests(QStringLiteral("/oauth2/get_token"));
        QCOMPARE(refreshes.size(), before + 1);
        QCOMPARE(refreshes.constLast().value(u"headers"_s).toObject().value(u"authorization"_s).toString(), basic);
        QCOMPARE(refreshes.constLast().value(u"form"_s).toObject().value(u"grant_type"_s).toString(),
                 QStringLiteral("refresh_token"));
        QVERIFY(audited(QStringLiteral("Yahoo token refreshed"), SecurityAuditEventType::tokenRefresh));

        // A grant revoked at Yahoo is a refused refresh, not a server error.
        dueSoon.refreshToken = QStringLiteral("Y.unknown");
        ORV_AWAIT(KeychainManager::shared().save(QStringLiteral("com.orvane.keychain.yahoo.Y3"), dueSoon));
        try {
            // The exception is caught here instead of going through signInFailureOf, because its
            // kind matters as well as its text. QFAIL covers the case where no exception comes at
            // all.
            ORV_AWAIT(yahoo(QStringLiteral("Y3"))->validAccessToken());
            QFAIL("the refresh was not refused");
        } catch (const MailProviderError &error) {
            QCOMPARE(error.kind(), MailProviderError::Kind::tokenRefreshRejected);
            QVERIFY2(error.description().startsWith(QStringLiteral("[Yahoo] refresh token rejected (invalid_grant): ")),
                     qPrintable(error.description()));
        }
    }
};

// As a Q_OBJECT class defined in a source file, it needs its moc output included below the
// definition.
ORVANE_TEST_CLASS(OAuthSignInTests)
#include "OAuthSignInTests.moc"
