/*
 * Checks how token requests are encoded and how token answers are judged, by calling the functions
 * directly with hand-built data. Where a slot has a `_data` partner, Qt Test fills the table from
 * it and runs the slot once per row. Refusals are compared by the text of the MailProviderError,
 * so the wording is part of what is pinned. The current ProviderEndpoints and the keychain's
 * fallback storage are shared by the whole process, so the tests that change them also reset them.
 * The later tests go from a token's encoded form to authenticators reading planted items back from
 * the keychain.
 */
#include "AwaitTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneNetwork/OAuth/FormEncoding.h"
#include "OrvaneNetwork/OAuth/GmailOAuthConfig.h"
#include "OrvaneNetwork/OAuth/OAuthAuthenticator.h"
#include "OrvaneNetwork/OAuth/TokenEndpoint.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QTest>
#include <QUrlQuery>

using namespace orvane;
using namespace orvane::test;

namespace {

// Builds a response by hand. A status of nullopt plays a reply that never was HTTP, as the "not
// http" row uses it.
net::HTTPResponse answer(std::optional<int> status, QByteArray body,
                         QList<QNetworkReply::RawHeaderPair> headers = {})
{
    net::HTTPResponse response;
    response.statusCode = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    return response;
}

// The sentence the validator's error carries, or "" when it returned.
QString validated(const net::HTTPResponse &response, const QString &context = QStringLiteral("token refresh"))
{
    // The provider name is fixed here, which is why rejections read "[Gmail]" even when the
    // context speaks of Graph. Only MailProviderError is turned into text; another exception type
    // leaves the helper.
    try {
        oauth::validateHTTPResponse(response, context, QStringLiteral("Gmail"));
    } catch (const MailProviderError &error) {
        return error.description();
    }
    return {};
}

// A fixed instant in UTC, so that the encoded seconds come out the same in whatever time zone the
// tests run.
QDateTime newYear2025()
{
    return QDateTime(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc());
}

} // namespace

// The pieces of a token request and of its answer, without a server.
class OAuthTokenEndpointTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each value is sent under the name `v`, so the column holds only what follows `v=`.
    // Characters that would split or alter a form are escaped; the rest of the query alphabet
    // stays bare.
    void formEncoding_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("encoded");
        // A space becomes %20 and not the plus sign that many form encoders write.
        QTest::newRow("space") << QStringLiteral("a b") << QByteArray("a%20b");
        QTest::newRow("ampersand") << QStringLiteral("x&y") << QByteArray("x%26y");
        QTest::newRow("equals") << QStringLiteral("x=y") << QByteArray("x%3Dy");
        // A bare plus would reach a form decoder as a space, so it has to be escaped.
        QTest::newRow("plus") << QStringLiteral("x+y") << QByteArray("x%2By");
        QTest::newRow("percent") << QStringLiteral("%") << QByteArray("%25");
        // Escaping works on UTF-8 bytes: this one character is the two bytes C3 and A9, hence two
        // escapes.
        QTest::newRow("e acute") << QStringLiteral("é") << QByteArray("%C3%A9");
        QTest::newRow("hash") << QStringLiteral("#") << QByteArray("%23");
        QTest::newRow("redirect uri unchanged") << QStringLiteral("com.orvane.app:/oauth2/yahoo/callback")
                                                << QByteArray("com.orvane.app:/oauth2/yahoo/callback");
        QTest::newRow("query characters kept") << QStringLiteral("-._~!$'()*,;:@/?") << QByteArray("-._~!$'()*,;:@/?");
        QTest::newRow("empty") << QString() << QByteArray();
    }

    void formEncoding()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, encoded);
        QCOMPARE(oauth::urlEncodedData({{QStringLiteral("v"), value}}), QByteArray("v=") + encoded);
        // A form decoder gets the value back unchanged.
        QUrlQuery decoded(QString::fromLatin1(oauth::urlEncodedData({{QStringLiteral("v"), value}})));
        // FullyDecoded is needed because QUrlQuery's default leaves some escapes in place, such as
        // %25, and the percent row would then not match.
        QCOMPARE(decoded.queryItemValue(QStringLiteral("v"), QUrl::FullyDecoded), value);
    }

    void formEncodingJoinsPairs()
    {
        // No pairs give an empty body, without a stray separator.
        QCOMPARE(oauth::urlEncodedData({}), QByteArray());
        // The second pair has a name that needs escaping and a null value: names are escaped like
        // values, and the equals sign is written even with nothing after it.
        const QByteArray two = oauth::urlEncodedData(
            {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")}, {QStringLiteral("a b"), QString()}});
        // One separator means two parts. Looking each part up in the split list leaves the order
        // of the pairs open.
        QCOMPARE(two.count('&'), 1);
        QVERIFY(two.split('&').contains(QByteArray("grant_type=refresh_token")));
        QVERIFY(two.split('&').contains(QByteArray("a%20b=")));
    }

    // The parts between the dots change order, not the letters within them: 123-abc, apps,
    // googleusercontent, com is read from the back.
    void reversedClientID_data()
    {
        QTest::addColumn<QString>("clientID");
        QTest::addColumn<QString>("reversed");
        QTest::newRow("google form") << QStringLiteral("123-abc.apps.googleusercontent.com")
                                     << QStringLiteral("com.googleusercontent.apps.123-abc");
        // Empty parts survive the reversal. Dropping them would turn this into "b.a", and
        // reversing again could not restore the input.
        QTest::newRow("empty part") << QStringLiteral("a..b") << QStringLiteral("b..a");
        QTest::newRow("leading dot") << QStringLiteral(".a") << QStringLiteral("a.");
        QTest::newRow("no dot") << QStringLiteral("abc") << QStringLiteral("abc");
        QTest::newRow("empty") << QString() << QString();
    }

    void reversedClientID()
    {
        QFETCH(QString, clientID);
        QFETCH(QString, reversed);
        QCOMPARE(GmailOAuthConfig::reversedClientID(clientID), reversed);
        // Reversing twice has to give the client ID back, which checks each row in both
        // directions.
        QCOMPARE(GmailOAuthConfig::reversedClientID(reversed), clientID);
        // The callback scheme is the reversed ID itself, and the redirect address only adds a
        // fixed path to it, so the three must change together.
        QCOMPARE(GmailOAuthConfig::callbackScheme(clientID), reversed);
        QCOMPARE(GmailOAuthConfig::redirectURI(clientID), reversed + QStringLiteral(":/oauthredirect"));
    }

    void gmailEndpointsFollowTheConfiguredHosts()
    {
        QCOMPARE(GmailOAuthConfig::scopes().size(), 4);
        // Position counts here: the full-mail scope comes first and the labels scope last.
        QCOMPARE(GmailOAuthConfig::scopes().first(), GmailOAuthConfig::fullMailScope());
        QVERIFY(GmailOAuthConfig::scopes().last().endsWith(QStringLiteral("/auth/gmail.labels")));

        ProviderEndpoints endpoints = ProviderEndpoints::production();
        endpoints.googleOAuth = QStringLiteral("https://127.0.0.1:4443");
        // The override applies to the whole process and is read when an endpoint is asked for, so
        // the same static calls answer differently after each setCurrent.
        ProviderEndpoints::setCurrent(endpoints);
        QCOMPARE(GmailOAuthConfig::tokenEndpoint(), std::optional(QUrl(QStringLiteral("https://127.0.0.1:4443/token"))));
        QCOMPARE(GmailOAuthConfig::revokeEndpoint(), std::optional(QUrl(QStringLiteral("https://127.0.0.1:4443/revoke"))));
        // A space cannot stand in a host name. The endpoint is then nullopt rather than an invalid
        // QUrl that a caller might try to use.
        endpoints.googleOAuth = QStringLiteral("https://bad host");
        ProviderEndpoints::setCurrent(endpoints);
        QCOMPARE(GmailOAuthConfig::tokenEndpoint(), std::nullopt);
        // Passing nullopt drops the override, so that later tests don't inherit the broken host.
        ProviderEndpoints::setCurrent(std::nullopt);
    }

    // A program under test reads its hosts from a file, and only when each of
    // them is this machine: a token can never be sent anywhere else.
    void endpointsFileMustNameLoopbackHostsOnly_data()
    {
        QTest::addColumn<QString>("graph");
        QTest::addColumn<bool>("honoured");
        QTest::newRow("all loopback") << QStringLiteral("https://127.0.0.1:9443") << true;
        QTest::newRow("localhost") << QStringLiteral("https://localhost:9443") << true;
        QTest::newRow("a real host") << QStringLiteral("https://graph.microsoft.com") << false;
        // The host starts with the loopback digits but is a different name, so the whole host has
        // to be compared and not its beginning.
        QTest::newRow("127 as a name prefix") << QStringLiteral("https://127.0.0.1.evil.example") << false;
        // A loopback host is not enough: the scheme has to be https as well.
        QTest::newRow("plain http") << QStringLiteral("http://127.0.0.1:9443") << false;
        // An empty value leaves the member out of the file altogether, which shows that an
        // incomplete file is refused too.
        QTest::newRow("missing") << QString() << false;
    }

    void endpointsFileMustNameLoopbackHostsOnly()
    {
        QFETCH(QString, graph);
        QFETCH(bool, honoured);
        TestEnvironment env;
        // The ports differ so that a value read into the wrong member would show. One entry uses
        // the bracketed IPv6 loopback form.
        QJsonObject object{{QStringLiteral("googleAccounts"), QStringLiteral("https://127.0.0.1:1")},
                           {QStringLiteral("googleOAuth"), QStringLiteral("https://127.0.0.1:2")},
                           {QStringLiteral("microsoftAuthority"), QStringLiteral("https://[::1]:3")},
                           {QStringLiteral("gmailAPI"), QStringLiteral("https://127.0.0.1:4")},
                           {QStringLiteral("yahooLogin"), QStringLiteral("https://127.0.0.1:5")},
                           {QStringLiteral("caFile"), QStringLiteral("/tmp/ca.pem")}};
        if (!graph.isEmpty())
            object.insert(QStringLiteral("graph"), graph);
        const QString path = env.root() + QStringLiteral("/endpoints.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(object).toJson());
        // Closing flushes the text to disk before current() reads it.
        file.close();

        env.setEnv("ORVANE_PROVIDER_ENDPOINTS", QFile::encodeName(path));
        // Clears any override first, since one set by setCurrent would hide the file named in the
        // environment variable.
        ProviderEndpoints::setCurrent(std::nullopt);
        const ProviderEndpoints current = ProviderEndpoints::current();
        // Reset before the comparisons: a failing QCOMPARE returns from the slot at once, and a
        // reset further down would be skipped.
        ProviderEndpoints::setCurrent(std::nullopt);
        if (honoured) {
            QCOMPARE(current.graph, graph);
            QCOMPARE(current.microsoftAuthority, QStringLiteral("https://[::1]:3"));
            QCOMPARE(current.caFile, QStringLiteral("/tmp/ca.pem"));
        } else {
            // A refusal covers the whole file. The googleOAuth entry was acceptable by itself, yet
            // it falls back to production along with `graph`, and caFile is ignored.
            QCOMPARE(current.graph, ProviderEndpoints::production().graph);
            QCOMPARE(current.googleOAuth, ProviderEndpoints::production().googleOAuth);
            QVERIFY(current.caFile.isEmpty());
        }
    }

    // The rows pin an order of decisions: a 2xx status passes, then an OAuth error body decides,
    // then 401 and 429 have sentences of their own, and what is left becomes a server error with
    // the body quoted. An empty `sentence` means acceptance.
    void validation_data()
    {
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<QString>("sentence");

        const QByteArray invalidGrant(R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})");
        // The two full stops are expected: the description ends with one and the sentence adds its
        // own.
        const QString rejected =
            QStringLiteral("[Gmail] refresh token rejected (invalid_grant): Token has been expired or revoked.. Please sign in again.");
        // Success runs from 200 to 299 inclusive and does not look at the body, which is not even
        // JSON here. 199 and 300 below are the nearest values outside.
        QTest::newRow("200") << std::optional(200) << QByteArray("x") << QByteArray() << QString();
        QTest::newRow("299") << std::optional(299) << QByteArray() << QByteArray() << QString();
        QTest::newRow("199") << std::optional(199) << QByteArray("no") << QByteArray()
                             << QStringLiteral("Server error 199: token refresh failed: no");
        QTest::newRow("300") << std::optional(300) << QByteArray("no") << QByteArray()
                             << QStringLiteral("Server error 300: token refresh failed: no");
        QTest::newRow("not http") << std::optional<int>() << QByteArray() << QByteArray()
                                  << QStringLiteral("Invalid response: Non-HTTP response during token refresh");
        // An invalid_grant body outranks the status: 401 does not become an expired token, and 429
        // does not become a rate limit although Retry-After says 5.
        for (const int status : {400, 401, 429, 500})
            QTest::addRow("invalid_grant on %d", status) << std::optional(status) << invalidGrant << QByteArray("5") << rejected;
        const QByteArray bare(R"({"error":"invalid_grant"})");
        // Without a description, the raw body takes its place in the sentence.
        QTest::newRow("invalid_grant without description")
            << std::optional(400) << bare << QByteArray()
            << QStringLiteral("[Gmail] refresh token rejected (invalid_grant): ") + QString::fromLatin1(bare)
                   + QStringLiteral(". Please sign in again.");
        // The code is compared with case. In capitals it is just another OAuth error, and the
        // sentence doesn't ask for a new sign-in.
        QTest::newRow("other OAuth error")
            << std::optional(400) << QByteArray(R"({"error":"INVALID_GRANT","error_description":"d"})") << QByteArray()
            << QStringLiteral("Token refresh failed: INVALID_GRANT: d");
        QTest::newRow("OAuth error on a 429 ignores Retry-After")
            << std::optional(429) << QByteArray(R"({"error":"slow_down"})") << QByteArray("120")
            << QStringLiteral("Token refresh failed: slow_down: {\"error\":\"slow_down\"}");
        // An `error` member that is not a string doesn't make an OAuth error, so the status
        // decides and the body is quoted as it came.
        QTest::newRow("error member not a string")
            << std::optional(400) << QByteArray(R"({"error":7})") << QByteArray()
            << QStringLiteral("Server error 400: token refresh failed: {\"error\":7}");
        QTest::newRow("401 empty") << std::optional(401) << QByteArray() << QByteArray()
                                   << QStringLiteral("The authentication token has expired.");
        QTest::newRow("429 seconds") << std::optional(429) << QByteArray("slow") << QByteArray("120")
                                     << QStringLiteral("Rate limited. Retry after 120 seconds.");
        // Retry-After may also be a date in HTTP. It is not converted into seconds; the sentence
        // then carries no delay, as if the header were absent.
        QTest::newRow("429 date") << std::optional(429) << QByteArray() << QByteArray("Wed, 21 Oct 2026 07:28:00 GMT")
                                  << QStringLiteral("Rate limited. Try again later.");
        QTest::newRow("429 without header") << std::optional(429) << QByteArray() << QByteArray()
                                            << QStringLiteral("Rate limited. Try again later.");
        QTest::newRow("503 html") << std::optional(503) << QByteArray("<html><body>down</body></html>") << QByteArray()
                                  << QStringLiteral("Server error 503: token refresh failed: <html><body>down</body></html>");
        // The empty body leaves the sentence ending in a colon and a space, and the comparison
        // includes that space.
        QTest::newRow("500 empty") << std::optional(500) << QByteArray() << QByteArray()
                                   << QStringLiteral("Server error 500: token refresh failed: ");
        // The bytes FF and FE never occur in valid UTF-8, so a fixed placeholder is shown instead
        // of the body.
        QTest::newRow("not utf-8") << std::optional(400) << QByteArray("\xff\xfe") << QByteArray()
                                   << QStringLiteral("Server error 400: token refresh failed: <unreadable>");
    }

    void validation()
    {
        QFETCH(std::optional<int>, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, retryAfter);
        QFETCH(QString, sentence);
        QList<QNetworkReply::RawHeaderPair> headers;
        // An empty column means that the header is absent, not that it is present and blank.
        if (!retryAfter.isEmpty())
            headers.append({QByteArray("retry-after"), retryAfter});
        QCOMPARE(validated(answer(status, body, headers)), sentence);
    }

    void oauthErrorBodiesOnlyForTokenContexts()
    {
        // The context text decides whether the body is read as an OAuth error. "profile lookup"
        // doesn't mention a token, so the same invalid_grant is reported as a plain 400.
        const auto response = answer(400, R"({"error":"invalid_grant"})");
        QCOMPARE(validated(response, QStringLiteral("profile lookup")),
                 QStringLiteral("Server error 400: profile lookup failed: {\"error\":\"invalid_grant\"}"));
        // The word is found in capitals too, so the match ignores case.
        QVERIFY(validated(response, QStringLiteral("Graph TOKEN exchange")).startsWith(QStringLiteral("[Gmail] refresh")));
    }

    void parsing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("scopes");
        QTest::addColumn<QString>("failure");
        // Has to equal the list that parsing() hands to parseTokenResponse; change both together.
        const QStringList fallback{QStringLiteral("f1"), QStringLiteral("f2")};
        QTest::newRow("no scope: fallback") << QByteArray(R"({"access_token":"a","token_type":"Bearer","expires_in":60})")
                                            << fallback << QString();
        QTest::newRow("two scopes") << QByteArray(R"({"access_token":"a","token_type":"Bearer","expires_in":60,"scope":"s1 s2"})")
                                    << QStringList{QStringLiteral("s1"), QStringLiteral("s2")} << QString();
        // An empty scope string is not a missing one: splitting it gives a single empty scope, and
        // the fallback stays unused.
        QTest::newRow("empty scope") << QByteArray(R"({"access_token":"a","token_type":"B","expires_in":60,"scope":""})")
                                     << QStringList{QString()} << QString();
        // A null in an optional member counts as absent, so the fallback scopes apply and there is
        // no refresh token. The unknown member `x` is ignored.
        QTest::newRow("null members") << QByteArray(R"({"access_token":"a","token_type":"B","expires_in":60,"scope":null,"refresh_token":null,"x":1})")
                                      << fallback << QString();
        QTest::newRow("no token_type") << QByteArray(R"({"access_token":"a","expires_in":60})") << QStringList()
                                       << QStringLiteral("required member \"token_type\" is missing");
        // Digits in quotes are refused rather than converted.
        QTest::newRow("quoted expires_in") << QByteArray(R"({"access_token":"a","token_type":"B","expires_in":"60"})")
                                           << QStringList() << QStringLiteral("member \"expires_in\" is not a whole number");
        QTest::newRow("not json") << QByteArray("<html>") << QStringList() << QStringLiteral("the body is not JSON");
    }

    void parsing()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, scopes);
        QFETCH(QString, failure);
        // The parser reads the clock itself, so the expiry can only be bounded: 60 seconds after
        // an instant taken before the call, and at most 60 seconds after one taken afterwards.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        try {
            const oauth::TokenAnswer parsed =
                oauth::parseTokenResponse(body, {QStringLiteral("f1"), QStringLiteral("f2")}, QStringLiteral("P: "));
            // Reached only when parsing succeeded, so a row that names a failure stops here.
            QVERIFY2(failure.isEmpty(), "the answer was accepted");
            QCOMPARE(parsed.token.accessToken, QStringLiteral("a"));
            QCOMPARE(parsed.token.refreshToken, std::nullopt);
            QCOMPARE(parsed.token.scopes, scopes);
            QVERIFY(parsed.token.expiresAt >= before.addSecs(60));
            QVERIFY(parsed.token.expiresAt <= QDateTime::currentDateTimeUtc().addSecs(60));
        } catch (const MailProviderError &error) {
            QVERIFY2(!failure.isEmpty(), qPrintable(error.description()));
            QCOMPARE(error.kind(), MailProviderError::Kind::invalidResponse);
            // Compares the start only, leaving room for more detail after the expected text. The
            // "P: " is the prefix given to the parser.
            QVERIFY2(error.detail().startsWith(QStringLiteral("P: ") + failure), qPrintable(error.detail()));
        }
    }

    // The stored form both programs share: compact JSON, instants counted
    // from 2001, no refreshToken member when there is none.
    void tokenItemForm()
    {
        const OAuthToken token{QStringLiteral("at"), std::nullopt, QStringLiteral("Bearer"), newYear2025().addSecs(3600),
                               {QStringLiteral("s")}, newYear2025()};
        const QByteArray item = json::encode(token);
        // None of the token's own values holds a space or a line break, so one found here would
        // come from the JSON layout.
        QVERIFY2(!item.contains(' ') && !item.contains('\n'), item.constData());
        // From the start of 2001 to the start of 2025 there are 8766 days, six of them leap days;
        // times 86400 that is 757382400 seconds.
        QVERIFY2(item.contains("\"issuedAt\":757382400"), item.constData());
        QVERIFY2(!item.contains("refreshToken"), item.constData());
    }

    void unreadableItemIsNoStoredToken()
    {
        KeychainManager::resetFallbackStorageForTesting();
        const QString key = QStringLiteral("com.orvane.keychain.gmail.A1");
        // Here expiresAt is ISO text where the stored form has a number. That one member makes the
        // whole item unreadable, though the others are well formed.
        const QByteArray planted(R"({"accessToken":"at","tokenType":"Bearer","expiresAt":"2025-01-01T00:00:00Z","scopes":[],"issuedAt":757382400})");
        ORV_AWAIT(KeychainManager::shared().save(key, planted));
        auto gmail = std::make_shared<GmailAuthenticator>(QStringLiteral("client"), QStringLiteral("A1"), std::nullopt);
        // Proves that the authenticator looks under the planted key, so the "no stored token"
        // below comes from the item's content and not from a missed lookup.
        QCOMPARE(gmail->keychainKey(), key);
        QVERIFY(!ORV_AWAIT(gmail->hasStoredToken()));

        // The same item with a numeric expiry. Counted from 2001, 1e9 seconds end in 2032, so the
        // access token is still valid and can be handed out although refreshToken is null.
        ORV_AWAIT(KeychainManager::shared().save(key, QByteArray(R"({"accessToken":"at","refreshToken":null,"tokenType":"Bearer","expiresAt":1e9,"scopes":[],"issuedAt":757382400})")));
        QVERIFY(ORV_AWAIT(gmail->hasStoredToken()));
        QCOMPARE(ORV_AWAIT(gmail->validAccessToken()), QStringLiteral("at"));

        auto graph = std::make_shared<GraphAuthenticator>(QStringLiteral("c"), QStringLiteral("common"), QStringLiteral("A1"),
                                                          QString(), QStringList());
        // Built from these arguments, the Graph authenticator has an empty key, although it is
        // given the same "A1" as the Gmail one.
        QCOMPARE(graph->keychainKey(), QString());
        KeychainManager::resetFallbackStorageForTesting();
    }

    void scopeWithoutFullMailIsRefusedWithoutARequest()
    {
        KeychainManager::resetFallbackStorageForTesting();
        // The token expired ten seconds ago, so it can't simply be returned, and it has a refresh
        // token, so the lack of one can't be the reason for the refusal. What it lacks is the
        // full-mail scope.
        const OAuthToken token{QStringLiteral("at"), QStringLiteral("rt"), QStringLiteral("Bearer"),
                               QDateTime::currentDateTimeUtc().addSecs(-10),
                               {QStringLiteral("https://www.googleapis.com/auth/gmail.modify")},
                               QDateTime::currentDateTimeUtc()};
        ORV_AWAIT(KeychainManager::shared().save(QStringLiteral("com.orvane.keychain.gmail.A2"), token));
        auto gmail = std::make_shared<GmailAuthenticator>(QStringLiteral("client"), QStringLiteral("A2"), std::nullopt);
        try {
            ORV_AWAIT(gmail->validAccessToken());
            QFAIL("a token without the full-mail scope was handed out");
        } catch (const MailProviderError &error) {
            QCOMPARE(error.kind(), MailProviderError::Kind::tokenRefreshRejected);
            // The provider code tells this refusal apart from a rejection that the token server
            // itself would send.
            QCOMPARE(error.providerCode(), QStringLiteral("scope_mismatch"));
        }
        KeychainManager::resetFallbackStorageForTesting();
    }
};

// The moc include has to follow because the Q_OBJECT class is defined in a source file; without it
// the meta-object code would be missing at link time.
ORVANE_TEST_CLASS(OAuthTokenEndpointTests)
#include "OAuthTokenEndpointTests.moc"
