/*
 * Plants tokens with a chosen remaining lifetime in the keychain, lets Gmail and Graph
 * authenticators refresh or revoke them against a local token stub, and checks the results. A test
 * usually builds an authenticator whose account name matches the planted key, awaits a call, then
 * compares the stub's recorded requests, the stored item and the audit entries. The shared stub
 * keeps its request history between tests, so counts taken from it are compared with a value read
 * beforehand. Token strings gather in m_secrets as the tests run, and cleanupTestCase searches the
 * audit file and the recorded log messages for them at the end.
 */
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "OAuthStub.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Providers/ProviderCredentials.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Security/SecurityAuditLog.h"
#include "OrvaneNetwork/OAuth/GmailOAuthConfig.h"
#include "OrvaneNetwork/OAuth/OAuthAuthenticator.h"

#include <QFile>
#include <QJsonArray>
#include <QTest>

using namespace orvane;
using namespace orvane::test;

namespace {

// Both grants are registered with the stub in initTestCase, so a refresh that presents them is
// accepted. One that is not registered, such as 1//unknown, is answered with invalid_grant.
const QString googleGrant = QStringLiteral("1//stub-google-refresh");
const QString microsoftGrant = QStringLiteral("M.stub-microsoft-refresh");

// Expiry is counted from the current time, so a negative number gives a token that has already run
// out: -5 means it expired five seconds ago. Passing std::nullopt as the refresh token gives an
// item that cannot be renewed.
OAuthToken tokenExpiringIn(qint64 seconds, std::optional<QString> refreshToken,
                           QStringList scopes = {GmailOAuthConfig::fullMailScope()})
{
    // One clock reading serves both dates in the token, so they differ by exactly the requested
    // number of seconds.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return {QStringLiteral("old-access-token"), std::move(refreshToken), QStringLiteral("Bearer"), now.addSecs(seconds),
            std::move(scopes), now};
}

// The sentence of the error `task` ends with; empty when it succeeds.
template<typename T>
QString failureOf(orvane::Task<T> task)
{
    // Only OrvaneError becomes text; another kind of exception passes through to the test. Since
    // success gives an empty string, callers compare with a sentence or check that the text is not
    // empty.
    try {
        awaitTask(std::move(task));
    } catch (const OrvaneError &error) {
        return error.description();
    }
    return {};
}

} // namespace

// The Google and Microsoft authenticators against a stand-in for the
// providers' token endpoints, built from their published documentation.
class OAuthRefreshTests : public QObject {
    Q_OBJECT

    TestEnvironment m_env;
    OAuthStub m_stub;
    // Authenticators receive this object as a raw pointer through services(), so it has to stay
    // alive as long as they do.
    SecurityAuditLog m_audit;
    // Stays empty until initTestCase has set ORVANE_HOME, then records until the object goes away,
    // so cleanupTestCase can still read the entries.
    std::optional<LogRecorder> m_log;
    // Every token string the stub handed out, to look for in the logs.
    QStringList m_secrets{googleGrant, microsoftGrant, QStringLiteral("old-access-token")};

    OAuthAuthenticatorServices services() { return {nullptr, &m_audit}; }

    // Builds a fresh authenticator on each call, so anything one instance remembers is not carried
    // to the next. What two instances for the same account share is the keychain item under
    // "com.orvane.keychain.gmail." plus the account name.
    std::shared_ptr<GmailAuthenticator> gmail(const QString &account)
    {
        return std::make_shared<GmailAuthenticator>(QStringLiteral("stub-client.apps.example"), account, std::nullopt,
                                                    services());
    }

    // Has to run before the authenticator is asked for a token, and the key must end in the same
    // account name; otherwise the authenticator finds no item.
    static void plant(const QString &key, const OAuthToken &token)
    {
        ORV_AWAIT(KeychainManager::shared().save(key, token));
    }

    // A KeychainError of whatever cause reads as "no item", which is how the tests check that
    // something has been cleared.
    static std::optional<OAuthToken> item(const QString &key)
    {
        try {
            return ORV_AWAIT(KeychainManager::shared().loadObject<OAuthToken>(key));
        } catch (const KeychainError &) {
            return std::nullopt;
        }
    }

    // Compares the whole detail text, not a part of it. "Gmail token revoked" therefore does not
    // count an entry reading "Gmail token revoked locally; Google revocation failed: 400".
    qsizetype auditCount(const QString &detail) const
    {
        qsizetype count = 0;
        for (const SecurityAuditLog::Entry &entry : m_audit.recentEntries(1000))
            count += entry.detail == detail ? 1 : 0;
        return count;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The home folder is prepared and ORVANE_HOME is set before the audit log and the recorder
        // start, so that paths resolved from it lie in the test's own folder.
        TestEnvironment::makeHomeFolders(m_env.root());
        m_env.setEnv("ORVANE_HOME", QFile::encodeName(m_env.root()));
        m_audit.initialize();
        m_log.emplace();
        QString error;
        // The first list holds the grants valid for Google and the second those for Microsoft; the
        // third stays empty. If this check fails, Qt Test skips the test functions, which could do
        // nothing useful without the stub.
        QVERIFY2(m_stub.start({{googleGrant}, {microsoftGrant}, {}}, &error), qPrintable(error));
        ProviderEndpoints::setCurrent(m_stub.endpoints());
    }

    void cleanupTestCase()
    {
        // The endpoints and the fallback key storage are process-wide, so both are put back before
        // another test class can meet them.
        ProviderEndpoints::setCurrent(std::nullopt);
        KeychainManager::resetFallbackStorageForTesting();
        // No token the stub issued may appear in the audit file or any log.
        m_audit.close();
        // Read only after the log has been closed, so the search covers what the whole run wrote.
        QFile file(SecurityAuditLog::logFileURL());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray audit = file.readAll();
        // Guards the search below against passing for nothing: an empty file would contain no
        // secrets either. The entry comes from concurrentCallersShareOneRefresh.
        QVERIFY(audit.contains("Gmail token refreshed"));
        for (const QString &secret : std::as_const(m_secrets)) {
            QVERIFY2(!audit.contains(secret.toUtf8()), qPrintable(secret));
            for (const LogRecorder::Entry &entry : m_log->entries())
                QVERIFY2(!entry.message.contains(secret), qPrintable(entry.message));
        }
    }

    // Qt Test calls this before each test function and each data row. It undoes the mode a row has
    // set, and it points the endpoints back at the shared stub after revokeDuringAHeldRefresh has
    // used one of its own.
    void init()
    {
        m_stub.setMode(QStringLiteral("normal"));
        ProviderEndpoints::setCurrent(m_stub.endpoints());
    }

    // A burst of connections on one account sends one refresh, made as
    // Google documents it, and all of them get its token.
    void concurrentCallersShareOneRefresh()
    {
        const QString key = QStringLiteral("com.orvane.keychain.gmail.A1");
        // The renewal limit is pinned from both sides: a token planted with 300 seconds left is
        // refreshed here, while one planted with 301 at the end of this test is not.
        plant(key, tokenExpiringIn(300, googleGrant));
        auto authenticator = gmail(QStringLiteral("A1"));
        const qsizetype before = m_stub.requests(QStringLiteral("/token")).size();
        const qsizetype audited = auditCount(QStringLiteral("Gmail token refreshed"));

        // The five calls are started before the first is awaited, so they overlap. Awaiting each
        // one inside the loop would let the first finish, and the others would simply find a fresh
        // token in the keychain.
        std::vector<orvane::Task<QString>> calls;
        for (int i = 0; i < 5; ++i)
            calls.push_back(authenticator->validAccessToken());
        QStringList tokens;
        for (orvane::Task<QString> &call : calls)
            tokens.append(ORV_AWAIT(std::move(call)));
        // Added before the checks because a failed QCOMPARE leaves the function at once, and the
        // search in cleanupTestCase should know this token even then.
        m_secrets.append(tokens.first());

        QCOMPARE(tokens.size(), 5);
        // Checked first because five copies of the old token would also be equal to each other.
        QVERIFY(tokens.first() != QStringLiteral("old-access-token"));
        QCOMPARE(tokens.count(tokens.first()), 5);
        const QList<QJsonObject> requests = m_stub.requests(QStringLiteral("/token"));
        QCOMPARE(requests.size(), before + 1);
        const QJsonObject form = requests.last().value(QStringLiteral("form")).toObject();
        // QJsonObject returns its keys sorted, hence the alphabetical list. Comparing the complete
        // list also rules out extra fields, such as a client secret.
        QCOMPARE(form.keys(), (QStringList{QStringLiteral("client_id"), QStringLiteral("grant_type"),
                                           QStringLiteral("refresh_token")}));
        QCOMPARE(form.value(QStringLiteral("grant_type")).toString(), QStringLiteral("refresh_token"));
        QCOMPARE(form.value(QStringLiteral("refresh_token")).toString(), googleGrant);
        QCOMPARE(form.value(QStringLiteral("client_id")).toString(), QStringLiteral("stub-client.apps.example"));
        const QJsonObject headers = requests.last().value(QStringLiteral("headers")).toObject();
        QCOMPARE(headers.value(QStringLiteral("content-type")).toString(),
                 QStringLiteral("application/x-www-form-urlencoded"));
        QVERIFY(!headers.contains(QStringLiteral("authorization")));
        // The audit log follows the refresh and not its callers: five calls add one entry.
        QCOMPARE(auditCount(QStringLiteral("Gmail token refreshed")), audited + 1);

        // Google issues no new refresh token: the item keeps the one used.
        const QByteArray stored = ORV_AWAIT(KeychainManager::shared().load(key));
        // Looks at the raw bytes, which item() would hide by decoding them: the stored form must
        // contain no space and no line break.
        QVERIFY2(!stored.contains(' ') && !stored.contains('\n'), stored.constData());
        const std::optional<OAuthToken> kept = item(key);
        QVERIFY(kept);
        QCOMPARE(kept->accessToken, tokens.first());
        QCOMPARE(kept->refreshToken, std::optional(googleGrant));

        // With 301 seconds left the token is handed out as it is.
        plant(QStringLiteral("com.orvane.keychain.gmail.A1b"), tokenExpiringIn(301, googleGrant));
        QCOMPARE(ORV_AWAIT(gmail(QStringLiteral("A1b"))->validAccessToken()), QStringLiteral("old-access-token"));
        QCOMPARE(m_stub.requests(QStringLiteral("/token")).size(), before + 1);
    }

    void failedRefreshes_data()
    {
        // The mode selects the stub's answer, and the refresh token is the one planted. The
        // sentence is compared as a prefix, so whatever follows it, such as the rest of a page
        // after "<html>", is left open.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("refreshToken");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("revoked grant")
            << QStringLiteral("normal") << QStringLiteral("1//unknown")
            << QStringLiteral("[Gmail] refresh token rejected (invalid_grant): Token has been expired or revoked.. "
                              "Please sign in again.");
        // A wait given in seconds appears in the message as a number, while the row with a date
        // expects only the general wording.
        QTest::newRow("429 in seconds") << QStringLiteral("rate_limited_seconds") << googleGrant
                                        << QStringLiteral("Rate limited. Retry after 120 seconds.");
        QTest::newRow("429 with a date") << QStringLiteral("rate_limited_date") << googleGrant
                                         << QStringLiteral("Rate limited. Try again later.");
        QTest::newRow("503 page") << QStringLiteral("html_503") << googleGrant
                                  << QStringLiteral("Server error 503: token refresh failed: <html>");
        QTest::newRow("401 empty") << QStringLiteral("empty_401") << googleGrant
                                   << QStringLiteral("The authentication token has expired.");
        // A body that cannot be decoded must still give a readable message, so a placeholder
        // stands where the text would be.
        QTest::newRow("not UTF-8") << QStringLiteral("non_utf8") << googleGrant
                                   << QStringLiteral("Server error 400: token refresh failed: <unreadable>");
    }

    void failedRefreshes()
    {
        QFETCH(QString, mode);
        QFETCH(QString, refreshToken);
        QFETCH(QString, sentence);
        m_stub.setMode(mode);
        // The row's tag becomes part of the account, for example "F-503 page", which gives each
        // row a keychain item of its own.
        const QString account = QStringLiteral("F-") + QString::fromLatin1(QTest::currentDataTag());
        plant(QStringLiteral("com.orvane.keychain.gmail.") + account, tokenExpiringIn(-5, refreshToken));
        auto authenticator = gmail(account);
        const qsizetype before = m_stub.requests(QStringLiteral("/token")).size();

        const QString failure = failureOf(authenticator->validAccessToken());
        QVERIFY2(failure.startsWith(sentence), qPrintable(failure));
        // Nothing is remembered: the next call asks again.
        QVERIFY(!failureOf(authenticator->validAccessToken()).isEmpty());
        // Two calls make exactly two requests. This shows that a failure is not cached and also
        // that one call does not retry by itself, not even after a 429 or a 503.
        QCOMPARE(m_stub.requests(QStringLiteral("/token")).size(), before + 2);
    }

    // Without a refresh token only a new sign-in helps: nothing is sent.
    void noRefreshTokenAsksForASignIn()
    {
        // With ten seconds left the access token has not expired, but it is already due for
        // renewal. The call must fail instead of handing it out.
        plant(QStringLiteral("com.orvane.keychain.gmail.N1"), tokenExpiringIn(10, std::nullopt));
        // Counts requests to any path, so a call to an endpoint other than the token one would be
        // noticed too.
        const qsizetype before = m_stub.requests().size();
        QCOMPARE(failureOf(gmail(QStringLiteral("N1"))->validAccessToken()), QStringLiteral("Authentication is required."));
        QVERIFY(m_log->contains(QStringLiteral("No refresh token available")));
        QCOMPARE(m_stub.requests().size(), before);
    }

    // Microsoft rotates the refresh token; the new one is what is kept.
    void microsoftRefreshRotatesTheRefreshToken()
    {
        const QString key = QStringLiteral("com.orvane.keychain.graph.M1");
        // Planted without scopes, and the authenticator below is given only offline_access. The
        // IMAP scope found in the stored item at the end can therefore come from neither of them.
        plant(key, tokenExpiringIn(-60, microsoftGrant, {}));
        auto authenticator = std::make_shared<GraphAuthenticator>(
            QStringLiteral("stub-azure-client"), QStringLiteral("common"), QStringLiteral("M1"), std::nullopt,
            QStringList{QStringLiteral("offline_access")}, services());
        const QString access = ORV_AWAIT(authenticator->validAccessToken());
        m_secrets.append(access);

        const QJsonObject request = m_stub.requests().last();
        // The tenant passed to the authenticator, "common", is the first part of the path.
        QCOMPARE(request.value(QStringLiteral("path")).toString(), QStringLiteral("/common/oauth2/v2.0/token"));
        QCOMPARE(request.value(QStringLiteral("form")).toObject().keys(),
                 (QStringList{QStringLiteral("client_id"), QStringLiteral("grant_type"), QStringLiteral("refresh_token")}));
        const std::optional<OAuthToken> kept = item(key);
        // Both the item and its refresh token must exist before the lines below dereference them.
        QVERIFY(kept && kept->refreshToken);
        QVERIFY(*kept->refreshToken != microsoftGrant);
        QVERIFY(kept->refreshToken->startsWith(QStringLiteral("M.")));
        m_secrets.append(*kept->refreshToken);
        QCOMPARE(kept->accessToken, access);
        QVERIFY(authenticator->lastIDToken());
        QVERIFY(kept->scopes.contains(QStringLiteral("https://outlook.office365.com/IMAP.AccessAsUser.All")));
    }

    // Signing out while a refresh is held at the server: the grant is
    // revoked by its refresh token, nothing is left stored, and the refresh's
    // callers are asked to sign in.
    void revokeDuringAHeldRefresh()
    {
        QString error;
        // A stub of its own starts with an empty request history, so plain counts of 1 can be used
        // below, and holding its answers does not disturb the shared one. It ends with this
        // function, after which init() restores the endpoints.
        OAuthStub stub;
        QVERIFY2(stub.start({{QStringLiteral("1//held-grant")}, {}, {}}, &error), qPrintable(error));
        ProviderEndpoints::setCurrent(stub.endpoints());
        m_secrets.append(QStringLiteral("1//held-grant"));
        const QString key = QStringLiteral("com.orvane.keychain.gmail.R1");
        plant(key, tokenExpiringIn(30, QStringLiteral("1//held-grant")));
        auto authenticator = gmail(QStringLiteral("R1"));

        stub.setMode(QStringLiteral("hold"));
        orvane::Task<QString> refresh = authenticator->validAccessToken();
        // Waits, with the event loop running, until the refresh has reached the server. Without
        // this the revocation could overtake it, and the test would no longer cover an answer that
        // arrives late.
        QTRY_COMPARE(stub.requests(QStringLiteral("/token")).size(), 1);

        // The order matters here: the revocation finishes while the refresh is still unanswered,
        // and only then does release() let the answer through. The late answer must neither reach
        // the caller as a token nor put the item back into the keychain.
        ORV_AWAIT(authenticator->revokeAndClear());
        stub.release();
        QCOMPARE(failureOf(std::move(refresh)), QStringLiteral("Authentication is required."));

        QVERIFY(!item(key));
        QVERIFY(!ORV_AWAIT(authenticator->hasStoredToken()));
        const QList<QJsonObject> revocations = stub.requests(QStringLiteral("/revoke"));
        QCOMPARE(revocations.size(), 1);
        QCOMPARE(revocations.first().value(QStringLiteral("form")).toObject().value(QStringLiteral("token")).toString(),
                 QStringLiteral("1//held-grant"));
        QCOMPARE(auditCount(QStringLiteral("Gmail token revoked")), 1);
        // The grant is gone at Google too.
        plant(key, tokenExpiringIn(-1, QStringLiteral("1//held-grant")));
        QVERIFY(failureOf(gmail(QStringLiteral("R1"))->validAccessToken()).contains(QStringLiteral("invalid_grant")));
    }

    // Google refuses to revoke a token it does not know: the local clearing
    // still happens and the audit entry says Google did not confirm.
    void refusedRevocationIsAudited()
    {
        const QString key = QStringLiteral("com.orvane.keychain.gmail.R2");
        // The access token is good for another hour, but its refresh token is unknown to the stub,
        // which answers the revocation with status 400. That status ends up in the audit text.
        plant(key, tokenExpiringIn(3600, QStringLiteral("1//never-issued")));
        ORV_AWAIT(gmail(QStringLiteral("R2"))->revokeAndClear());
        QVERIFY(!item(key));
        QCOMPARE(auditCount(QStringLiteral("Gmail token revoked locally; Google revocation failed: 400")), 1);
    }

    // Without the OAuth client file nothing is sent and the user is told
    // where the client belongs.
    void withoutAClientNothingIsSent()
    {
        TestEnvironment env;
        // Nothing is written at this path, so load() finds no file there and the credentials carry
        // no usable client.
        const QString path = env.root() + QStringLiteral("/oauth-clients.json");
        env.setEnv("ORVANE_OAUTH_CLIENTS_PATH", QFile::encodeName(path));
        const ProviderCredentials credentials = ProviderCredentials::load();
        // The token is expired and its grant is valid, so the missing client is the only thing
        // that can hold back a request.
        plant(QStringLiteral("com.orvane.keychain.gmail.C1"), tokenExpiringIn(-1, googleGrant));
        const qsizetype before = m_stub.requests().size();

        auto authenticator = std::make_shared<GmailAuthenticator>(credentials.gmailClientID, QStringLiteral("C1"),
                                                                  std::nullopt, services());
        QCOMPARE(failureOf(authenticator->validAccessToken()),
                 QStringLiteral("[Gmail] client_not_configured: No OAuth client is configured. Add its client_id to ")
                     + path + QLatin1Char('.'));
        auto graph = std::make_shared<GraphAuthenticator>(credentials.graphClientID, credentials.graphTenantID,
                                                          QStringLiteral("C1"), std::nullopt, QStringList(), services());
        // No Graph item is planted for C1, yet the error is about the client: that check comes
        // before a missing token is reported.
        QVERIFY(failureOf(graph->forceRefresh()).startsWith(QStringLiteral("[Graph] client_not_configured: ")));
        QCOMPARE(m_stub.requests().size(), before);
    }
};

// The class is declared with Q_OBJECT in a source file, so the moc output has to be included after
// it.
ORVANE_TEST_CLASS(OAuthRefreshTests)
#include "OAuthRefreshTests.moc"
