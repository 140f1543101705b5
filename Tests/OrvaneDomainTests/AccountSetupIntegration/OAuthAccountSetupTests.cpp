#include "AccountSetupFixture.h"
#include "GraphStub.h"
#include "LogRecorder.h"
#include "OAuthStub.h"
#include "TestRegistry.h"

#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Providers/GraphOAuthConfig.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneDomain/Accounts/OAuthAuthenticators.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Every token the stand-in issues; the Graph stand-in accepts it.
const QString kIssued = u"issued-access-token"_s;

} // namespace

// Google and Microsoft accounts added and signed in again through the
// stand-ins of their sign-in, Gmail profile and Graph services, with Dovecot
// checking each XOAUTH2 login at the token stand-in's introspection.
class OAuthAccountSetupTests : public AccountSetupTestCase {
    Q_OBJECT

    OAuthStub m_oauth;
    GraphStub m_graph;
    QString m_authorities;

    void setUpServers() override
    {
        QString error;
        OAuthStub::Grants grants;
        grants.accessToken = kIssued;
        // Too short to be handed out: every new token is refreshed first.
        grants.expiresIn = 100;
        QVERIFY2(m_oauth.start(grants, &error), qPrintable(error));
        GraphStub::Options options;
        options.tokens = {kIssued};
        QVERIFY2(m_graph.start(options, &error), qPrintable(error));
        m_authorities = m_oauth.workdir() + u"/authorities.pem"_s;
        QFile combined(m_authorities);
        QVERIFY(combined.open(QIODevice::WriteOnly));
        for (const FixtureServer *server : {static_cast<const FixtureServer *>(&m_oauth),
                                            static_cast<const FixtureServer *>(&m_graph)}) {
            QFile ca(server->info().value(u"caCert"_s).toString());
            QVERIFY(ca.open(QIODevice::ReadOnly));
            // The added line break keeps the end marker of one certificate apart from the start
            // marker of the next, should a file lack its last line break.
            combined.write(ca.readAll() + "\n");
        }
        // Plays the user's browser. Returning true reports the link as opened. The function
        // captures this object, so tearDownServers() must take it out again.
        LinkHandler::setReportingOpener([this](const QUrl &url) {
            m_oauth.browse(url, [](const QUrl &callback) { WebAuthCallbackRouter::shared().offer(callback); });
            return true;
        });
    }

    void tearDownServers() override
    {
        // Opener and endpoints are set for the whole process, so a later suite would otherwise be
        // sent to servers that have stopped.
        LinkHandler::setReportingOpener(nullptr);
        ProviderEndpoints::setCurrent(std::nullopt);
    }

    QStringList dovecotArguments() const override
    {
        return {u"--oauth2-introspect"_s, m_oauth.base() + u"/introspect"_s, u"--oauth2-ca"_s, m_oauth.caPath()};
    }

    void seed() override
    {
        AccountSetupTestCase::seed();
        m_oauth.setMode(u"normal"_s);
        // The signed-in user and the claims name the same mailbox. A test that signs in to another
        // one has to change both.
        m_oauth.setFile(u"user"_s, "alice@example.org");
        m_oauth.setFile(u"claims.json"_s, R"({"email": "alice@example.org"})");
        m_oauth.setFile(u"userinfo.json"_s, {});
        m_oauth.setFile(u"me.json"_s, {});
        m_oauth.setFile(u"expires-in"_s, {});
        m_oauth.setFile(u"withdrawn"_s, {});
        m_oauth.setFile(u"refresh-issues"_s, {});
        pointEndpoints(dovecot.imapsPort());
    }

    // Google's and Microsoft's servers at the stand-ins, Dovecot and aiosmtpd.
    void pointEndpoints(quint16 imapPort)
    {
        ProviderEndpoints endpoints = m_oauth.endpoints();
        endpoints.graph = m_graph.base();
        endpoints.caFile = m_authorities;
        endpoints.gmailIMAP = {dovecot.host(), imapPort};
        // Gmail gets tlsPort() and Microsoft port(); the row checks in googleAccount() and
        // microsoftAccountOverIMAP() repeat this difference.
        endpoints.gmailSMTP = {smtp.host(), smtp.tlsPort()};
        endpoints.microsoftIMAP = {dovecot.host(), imapPort};
        endpoints.microsoftSMTP = {smtp.host(), smtp.port()};
        ProviderEndpoints::setCurrent(endpoints);
    }

    // An empty tenant is allowed and shows in the consent failure, which then speaks of "your
    // organization".
    ProviderCredentials credentials(const QString &tenant = u"common"_s) const
    {
        ProviderCredentials configured;
        configured.gmailClientID = OAuthStub::googleClient();
        configured.graphClientID = OAuthStub::microsoftClient();
        configured.graphTenantID = tenant;
        return configured;
    }

    std::unique_ptr<AccountSetupCoordinator> coordinator(const ProviderCredentials &configured,
                                                         std::shared_ptr<net::ContinuousClock> raceClock = nullptr)
    {
        AccountSetupServices services = setupServices();
        // Without a clock from the caller the race gets one that nobody advances, so its 45
        // seconds cannot run out however slow the servers are. A test of the timeout passes its
        // own and moves it.
        services.clock = raceClock ? raceClock : std::make_shared<net::ManualContinuousClock>();
        return std::make_unique<AccountSetupCoordinator>(*manager, pool, configured, services);
    }

    // Reads the table instead of trusting the returned Account, so it shows what was saved. An
    // unknown id gives no row.
    std::optional<Row> accountRow(const QString &id)
    {
        return db->row(u"SELECT provider, imapHost, imapPort, smtpHost, smtpPort, oauthTokenID FROM accounts WHERE id = ?"_s,
                       {id});
    }

    // Joins provider, IMAP port, SMTP port and token key with bars, so one comparison covers four
    // columns. The hosts are left out.
    static QString rowText(const Row &row)
    {
        return QStringList({row.text(u"provider"_s), QString::number(row.integer(u"imapPort"_s)),
                            QString::number(row.integer(u"smtpPort"_s)), row.text(u"oauthTokenID"_s)})
            .join(u'|');
    }

    // Paths of the requests the token stand-in saw since `from`, with the
    // grant of each token request.
    QStringList trail(qsizetype from) const
    {
        QStringList paths;
        const QList<QJsonObject> requests = m_oauth.requests();
        for (qsizetype index = from; index < requests.size(); ++index) {
            const QJsonObject request = requests[index];
            const QString grant = request.value(u"form"_s).toObject().value(u"grant_type"_s).toString();
            paths.append(request.value(u"path"_s).toString() + (grant.isEmpty() ? QString() : u" "_s + grant));
        }
        return paths;
    }

    QUrlQuery lastAuthorization(const QString &path) const
    {
        QUrlQuery query;
        for (const QJsonObject &request : m_oauth.requests(path)) {
            // Cleared for each request so that only the last one remains and parameters of
            // different sign-ins never mix. With no request on that path the query stays empty.
            query.clear();
            const QJsonObject form = request.value(u"form"_s).toObject();
            for (auto it = form.begin(); it != form.end(); ++it)
                query.addQueryItem(it.key(), it.value().toString());
        }
        return query;
    }

    std::optional<OAuthToken> storedToken(const QString &key)
    {
        try {
            return awaitTask(KeychainManager::shared().loadObject<OAuthToken>(key));
        } catch (...) {
            // A missing token and one that cannot be loaded both become none, which lets a test
            // check for absence without handling an exception.
            return std::nullopt;
        }
    }

private Q_SLOTS:
    void googleAccount()
    {
        const qsizetype from = m_oauth.requests().size();
        auto setup = coordinator(credentials());
        const Account added = ORV_AWAIT(setup->addGmailAccount(AccountOwner::family, AccountTier::secondary));

        QCOMPARE(added.email, u"alice@example.org"_s);
        QCOMPARE(added.displayName, u"alice"_s);
        QVERIFY(added.owner == AccountOwner::family);
        // A new account asks for consent, while signing in again asks for select_account, as the
        // last test checks.
        QCOMPARE(lastAuthorization(u"/o/oauth2/v2/auth"_s).queryItemValue(u"prompt"_s), u"consent"_s);
        const std::optional<Row> row = accountRow(added.id);
        QVERIFY(row);
        // Chained arg() calls fill the lowest remaining number first: IMAP port, then SMTP port,
        // then the id.
        QCOMPARE(rowText(*row), u"gmail|%1|%2|com.orvane.keychain.gmail.%3"_s.arg(dovecot.imapsPort())
                                    .arg(smtp.tlsPort())
                                    .arg(added.id));
        QCOMPARE(row->text(u"imapHost"_s), dovecot.host());
        // The token expires within 300 s: it is renewed before Dovecot sees
        // the login, which it checks at the stand-in.
        const QStringList paths = trail(from);
        const qsizetype refreshed = paths.indexOf(u"/token refresh_token"_s);
        const qsizetype checked = paths.indexOf(u"/introspect"_s);
        // indexOf() gives -1 for a path that is absent. Checking refreshed on its own is needed,
        // since any index found for the introspection would be greater than -1.
        QVERIFY2(refreshed >= 0 && checked > refreshed, qPrintable(paths.join(u", "_s)));
        QVERIFY2(paths.indexOf(u"/gmail/v1/users/me/profile"_s) < refreshed, qPrintable(paths.join(u", "_s)));
        // The pool files an account by protocol, not by company: Google mail runs over IMAP and
        // takes a place of the imap kind.
        QVERIFY(pool->entry(added.id)->providerType == ConnectionEntry::ProviderType::imap);
        QCOMPARE(registry().value(added.id).toMap().value(u"provider"_s).toString(), u"gmail"_s);
    }

    // A token Dovecot refuses before our clock says it expires (issued under
    // a wrong clock, or taken back early) is renewed at the next login with
    // the grant's refresh token, not taken for a sign-in the user must make
    // again: here the account's engine made afresh, as at a start, from the
    // stored token.
    void aRefusedTokenIsRenewedAtTheNextLogin()
    {
        // An hour replaces the 100 seconds of the grants, so the token's age gives no reason to
        // renew it and the renewal must come from Dovecot's refusal.
        m_oauth.setFile(u"expires-in"_s, "3600");
        auto setup = coordinator(credentials());
        const Account added = ORV_AWAIT(setup->addGmailAccount(AccountOwner::family, AccountTier::secondary));
        const QString key = accountRow(added.id)->text(u"oauthTokenID"_s);
        const std::optional<OAuthToken> issued = storedToken(key);
        QVERIFY(issued);
        // From here on the token issued first is refused. The next line gives renewed tokens a
        // different text, without which the last comparison could not tell old from new.
        m_oauth.setFile(u"withdrawn"_s, issued->accessToken.toUtf8());
        m_oauth.setFile(u"refresh-issues"_s, "fresh");

        // This engine is built outside the manager and the pool, so the test itself has to connect
        // and disconnect it.
        ProviderRecipeOptions options;
        options.credentials = credentials();
        options.authenticators = makeOAuthAuthenticatorFactory();
        options.configureProvider = trusting();
        const std::shared_ptr<MailProvider> rebuilt = ORV_AWAIT(providerRecipes::createProvider(added, options));
        ORV_AWAIT(rebuilt->connect());
        QVERIFY(rebuilt->isConnected());
        ORV_AWAIT(rebuilt->disconnect());
        // Read again under the same key: the renewed token must have been stored, not only used
        // for the one login.
        const std::optional<OAuthToken> renewed = storedToken(key);
        QVERIFY(renewed);
        QVERIFY(renewed->accessToken != issued->accessToken);
    }

    // A login that never answers is abandoned when the timer runs out, and
    // the setup reports only once that login has ended.
    void googleLoginThatNeverAnswers()
    {
        ThrottlingProxy stalled;
        QString error;
        // The proxy passes back none of Dovecot's bytes, so the connection opens but the login
        // never gets an answer.
        QVERIFY2(stalled.start(dovecot.imapsPort(), {u"--down-stall-after"_s, u"0"_s}, &error), qPrintable(error));
        pointEndpoints(stalled.port());
        auto raceClock = std::make_shared<net::ManualContinuousClock>();
        auto setup = coordinator(credentials(), raceClock);
        LogRecorder log;
        std::optional<QString> failure;
        // failure stays without a value until the setup ends, and an empty string marks a success
        // nobody expected. The lambda captures by reference, so it and the locals must outlive the
        // running task.
        auto run = [&]() -> orvane::Task<> {
            try {
                co_await setup->addGmailAccount();
                failure = QString();
            } catch (const OrvaneError &error) {
                failure = error.description();
            }
        };
        orvane::Task<> running = run();
        // Both waits come before the advance: the timer must be asleep on the clock to be reached
        // by it, and the login must have begun for the timeout to abandon one.
        QTRY_COMPARE_WITH_TIMEOUT(raceClock->sleeperCount(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(u"Connecting IMAP account"_s), 30000);
        raceClock->advance(45s);
        QTRY_VERIFY_WITH_TIMEOUT(failure.has_value(), 60000);
        const QString server = u"127.0.0.1:%1"_s.arg(stalled.port());
        // The timeout's sentence is wrapped once more on its way out, so the server appears twice;
        // one arg() call fills both places.
        QCOMPARE(*failure, u"Could not connect to %1 \u2014 Could not connect to %1 \u2014 Connection timed out after 45 seconds"_s
                               .arg(server));
        QVERIFY(log.contains(u"IMAP connect attempt 1/3 failed"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM accounts"_s), 0);
    }

    void googleFailures()
    {
        m_oauth.setMode(u"profile_401"_s);
        QCOMPARE(awaitFailure(coordinator(credentials())->addGmailAccount()),
                 u"Authentication failed: Failed to fetch Gmail profile"_s);
        // Back to normal so that the second half fails for the missing client id and not for the
        // profile.
        m_oauth.setMode(u"normal"_s);

        const qsizetype before = m_oauth.requests().size();
        ProviderCredentials unconfigured = credentials();
        unconfigured.gmailClientID.clear();
        QCOMPARE(awaitFailure(coordinator(unconfigured)->addGmailAccount()),
                 u"Gmail credentials are not configured. See Setup Instructions in Accounts settings."_s);
        // An unchanged count shows that the missing client id is noticed before the sign-in page
        // or any other service is asked.
        QCOMPARE(m_oauth.requests().size(), before);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM accounts"_s), 0);
    }

    void graphAccount()
    {
        m_oauth.setFile(u"me.json"_s, {});
        auto setup = coordinator(credentials());
        const Account added = ORV_AWAIT(setup->addMicrosoftGraphAccount());
        QCOMPARE(added.email, u"alice@example.org"_s);
        const std::optional<Row> row = accountRow(added.id);
        QVERIFY(row);
        // Graph goes over HTTPS, so both port columns hold 443 instead of mail ports.
        QCOMPARE(rowText(*row), u"outlook_graph|443|443|com.orvane.keychain.graph.%1"_s.arg(added.id));
        QVERIFY(pool->entry(added.id)->providerType == ConnectionEntry::ProviderType::graph);
        QVERIFY(!m_graph.requests().isEmpty());
    }

    void graphFailures()
    {
        m_oauth.setMode(u"consent_required"_s);
        // The empty tenant is what puts "your organization" into the parentheses.
        const QString consent = awaitFailure(coordinator(credentials(QString()))->addMicrosoftGraphAccount());
        QCOMPARE(consent, u"Your organization (your organization) requires admin approval for Orvane. You can connect "
                          "via IMAP/SMTP instead."_s);
        m_oauth.setMode(u"normal"_s);

        // No address in the sign-in's claims, and Graph's /me names none.
        m_oauth.setFile(u"claims.json"_s, R"({"sub": "no-address"})");
        // With this answer the last source of an address is gone as well, so the sign-in itself
        // succeeds and the setup still has to fail without saving.
        m_oauth.setFile(u"me.json"_s, R"({"displayName": "Nobody"})");
        QCOMPARE(awaitFailure(coordinator(credentials())->addMicrosoftGraphAccount()),
                 u"Authentication failed: Could not determine email from authentication response"_s);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM accounts"_s), 0);
    }

    // The address comes from the user info; Dovecot takes the XOAUTH2 login.
    void microsoftAccountOverIMAP()
    {
        // Claims without an address make the setup look further. The check for the userinfo path
        // below shows that it did.
        m_oauth.setFile(u"claims.json"_s, R"({"sub": "no-address"})");
        m_oauth.setFile(u"userinfo.json"_s, R"({"sub": "stub", "email": "alice@example.org"})");
        const qsizetype from = m_oauth.requests().size();
        auto setup = coordinator(credentials());
        const Account added = ORV_AWAIT(setup->addMicrosoftAccount());
        QCOMPARE(added.email, u"alice@example.org"_s);
        const std::optional<Row> row = accountRow(added.id);
        QVERIFY(row);
        // The provider is outlook, yet the token key has the graph prefix, the same as for
        // accounts that use Graph itself.
        QCOMPARE(rowText(*row), u"outlook|%1|%2|com.orvane.keychain.graph.%3"_s.arg(dovecot.imapsPort())
                                    .arg(smtp.port())
                                    .arg(added.id));
        const QStringList paths = trail(from);
        QVERIFY2(paths.contains(u"/common/openid/userinfo"_s), qPrintable(paths.join(u", "_s)));
        QVERIFY2(paths.contains(u"/introspect"_s), qPrintable(paths.join(u", "_s)));
        QVERIFY(pool->entry(added.id)->providerType == ConnectionEntry::ProviderType::imap);
    }

    void reauthenticationAsksForTheScopesOfTheAccount_data()
    {
        QTest::addColumn<bool>("graph");
        QTest::newRow("Graph") << true;
        QTest::newRow("IMAP") << false;
    }

    void reauthenticationAsksForTheScopesOfTheAccount()
    {
        QFETCH(bool, graph);
        auto setup = coordinator(credentials());
        // No existing key is passed, so the token is stored under one made from the id: R1 gives
        // com.orvane.keychain.graph.R1.
        ORV_AWAIT(setup->reauthenticateMicrosoft(u"R1"_s, u"alice@example.org"_s, std::nullopt, graph));
        // Full decoding turns escaped characters back, so the list can be split at blanks and
        // compared with the plain scope names.
        const QStringList scopes = lastAuthorization(u"/common/oauth2/v2.0/authorize"_s)
                                       .queryItemValue(u"scope"_s, QUrl::FullyDecoded)
                                       .split(u' ');
        const QStringList expected = graph ? GraphOAuthConfig::graphScopes() : GraphOAuthConfig::imapScopes();
        for (const QString &scope : expected)
            QVERIFY2(scopes.contains(scope), qPrintable(scopes.join(u' ')));
        // Pins the length of the expected list, because the loop above would pass without checking
        // anything if the list were empty.
        QCOMPARE(expected.size(), graph ? 5 : 6);
        QVERIFY(storedToken(u"com.orvane.keychain.graph.R1"_s));
        // No copy may stay behind under the .pending name once the sign-in has finished.
        QVERIFY(!storedToken(u"com.orvane.keychain.graph.R1.pending"_s));
    }

    // Signing in to another mailbox never replaces the account's token.
    void reauthenticationKeepsToAccountsOwnMailbox_data()
    {
        QTest::addColumn<bool>("google");
        QTest::newRow("Google") << true;
        QTest::newRow("Microsoft") << false;
    }

    void reauthenticationKeepsToAccountsOwnMailbox()
    {
        QFETCH(bool, google);
        const QString key = google ? u"com.orvane.keychain.gmail.A1"_s : u"com.orvane.keychain.graph.A1"_s;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The old token has 3000 seconds left, far above the 300 at which one is renewed, so a
        // change under this key can only come from the sign-in.
        ORV_AWAIT(KeychainManager::shared().save(
            key, OAuthToken{u"alice-old"_s, u"alice-grant"_s, u"Bearer"_s, now.addSecs(3000), {}, now}));
        // Both branches must give the same task type for the conditional to compile. The final
        // true asks Microsoft for the Graph scopes.
        auto reauthenticate = [&](AccountSetupCoordinator &setup) {
            return google ? setup.reauthenticateGmail(u"A1"_s, u"alice@example.org"_s, key)
                          : setup.reauthenticateMicrosoft(u"A1"_s, u"alice@example.org"_s, key, true);
        };

        m_oauth.setFile(u"user"_s, "bob@example.org");
        m_oauth.setFile(u"claims.json"_s, R"({"email": "bob@example.org"})");
        auto setup = coordinator(credentials());
        const QString refused = awaitFailure(reauthenticate(*setup));
        QVERIFY2(refused.startsWith(u"Authentication failed: "_s), qPrintable(refused));
        // A refusal must leave the stored token as it was, so the account can go on using it.
        QCOMPARE(storedToken(key)->accessToken, u"alice-old"_s);
        QVERIFY(!storedToken(key + u".pending"_s));

        // The same mailbox in other capitals has to be accepted, so addresses are compared without
        // regard to case.
        m_oauth.setFile(u"user"_s, "Alice@Example.org");
        m_oauth.setFile(u"claims.json"_s, R"({"email": "Alice@Example.org"})");
        ORV_AWAIT(reauthenticate(*setup));
        const std::optional<OAuthToken> renewed = storedToken(key);
        QCOMPARE(renewed->accessToken, kIssued);
        // The new token must bring a refresh token along, or the account could not renew it later
        // without another sign-in.
        QVERIFY(renewed->refreshToken && !renewed->refreshToken->isEmpty());
        QVERIFY(!storedToken(key + u".pending"_s));
        if (google)
            QCOMPARE(lastAuthorization(u"/o/oauth2/v2/auth"_s).queryItemValue(u"prompt"_s), u"select_account"_s);
    }
};

ORVANE_TEST_CLASS(OAuthAccountSetupTests)
#include "OAuthAccountSetupTests.moc"
