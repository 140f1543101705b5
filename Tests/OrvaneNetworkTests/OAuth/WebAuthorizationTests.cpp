/*
 * Compares proof keys, authorization addresses, callback parsing and e-mail claims with exact
 * strings, then plays the browser for whole sign-ins. For those, a launch coroutine is started and
 * the test offers redirects to the process-wide WebAuthCallbackRouter or cancels through it. The
 * link opener is replaced for the whole class, so a page to be opened is only recorded, and
 * `m_opens` decides whether opening counts as a success. Errors become text with an "error: "
 * prefix, which lets one string comparison cover both a result and a failure.
 */
#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"
#include "OrvaneNetwork/OAuth/WebAuthorization.h"

#include <QCryptographicHash>
#include <QTest>

using namespace orvane;
using namespace orvane::test;

namespace {

// The sentence `fn` throws, or its result when it returns.
template<typename Fn>
QString outcomeOf(Fn fn)
{
    // The prefix keeps a thrown sentence apart from a returned value, so a row can't pass by
    // returning the text of an error.
    try {
        return fn();
    } catch (const OrvaneError &error) {
        return QStringLiteral("error: ") + error.description();
    }
}

// Makes an ID token of two segments, a fixed header and the given JSON in unpadded base64url.
// There is no signature segment, so the claim reader has to manage without one.
QString claims(const QByteArray &json)
{
    return QStringLiteral("eyJhbGciOiJub25lIn0.") + QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding
                                                                                        | QByteArray::OmitTrailingEquals));
}

// Runs `task` while `during` acts on the router, and answers how it ended.
QString launched(orvane::Task<QUrl> task, const std::function<void()> &during)
{
    QString outcome;
    bool done = false;
    // The lambda has a name because a coroutine's captures live in the lambda object, which must
    // still exist when the coroutine resumes. The task starts at the call, so the sign-in is
    // already pending when `during` acts.
    auto run = [&]() -> orvane::Task<> {
        try {
            outcome = (co_await std::move(task)).toString();
        } catch (const OrvaneError &error) {
            outcome = QStringLiteral("error: ") + error.description();
        }
        done = true;
    };
    auto running = run();
    // A launch that has already ended, for instance because the page could not be opened, leaves
    // nothing to act on.
    if (!done)
        during();
    // qWaitFor keeps the event loop turning so that the coroutine can resume. A launch that never
    // ends becomes a text that no expectation contains, instead of a hanging test.
    if (!QTest::qWaitFor([&] { return done; }, test::kWaitMs))
        return QStringLiteral("still waiting");
    return outcome;
}

} // namespace

// The browser leg of the sign-ins without a browser: proof keys, the
// authorization addresses, what the redirects say, and the router that ties
// a redirect to the sign-in that asked for it.
class WebAuthorizationTests : public QObject {
    Q_OBJECT

    QList<QUrl> m_opened;
    // The answer of the replaced opener; false plays a system that could not open the page.
    bool m_opens = true;

private Q_SLOTS:
    void initTestCase()
    {
        // Sets the production hosts explicitly, so that the expected addresses don't depend on an
        // endpoints file named in the environment.
        ProviderEndpoints endpoints = ProviderEndpoints::production();
        ProviderEndpoints::setCurrent(endpoints);
        LinkHandler::setReportingOpener([this](const QUrl &url) {
            m_opened.append(url);
            return m_opens;
        });
    }

    void cleanupTestCase()
    {
        // The opener captured `this`, so it has to go before the test object does.
        LinkHandler::setReportingOpener(nullptr);
        ProviderEndpoints::setCurrent(std::nullopt);
    }

    void init()
    {
        // Qt Test calls init() before each test function and each data row, so pages recorded or
        // an opener switched off in one don't carry over to the next.
        m_opened.clear();
        m_opens = true;
    }

    void pkcePairsFollowS256()
    {
        const oauth::PKCEPair first = oauth::generatePKCE();
        const oauth::PKCEPair second = oauth::generatePKCE();
        for (const oauth::PKCEPair &pair : {first, second}) {
            // 32 bytes are 256 bits; at six bits per character that takes 43 characters, or 44
            // with padding. A SHA-256 digest has the same size, so verifier and challenge are
            // equally long.
            QCOMPARE(pair.verifier.size(), 43);
            QCOMPARE(pair.challenge.size(), 43);
            // Plus, slash and equals belong to standard base64 and its padding. Their absence
            // shows the URL alphabet, which can go into a query without escaping.
            for (const QString &text : {pair.verifier, pair.challenge})
                QVERIFY(!text.contains(u'+') && !text.contains(u'/') && !text.contains(u'='));
        }
        QVERIFY(first.verifier != second.verifier);
        // RFC 7636 appendix B.
        QCOMPARE(oauth::pkceChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        QCOMPARE(oauth::generateState().size(), 43);
    }

    void refusingRandomGeneratorEndsBeforeAnyAddress()
    {
        oauth::failSecureRandomForTesting(true);
        const QString pkce = outcomeOf([] { return oauth::generatePKCE().verifier; });
        const QString state = outcomeOf([] { return oauth::generateState(); });
        // Switched back before the comparisons, because a failing QCOMPARE leaves the function and
        // the generator would keep refusing in later tests.
        oauth::failSecureRandomForTesting(false);
        QCOMPARE(pkce, QStringLiteral("error: Invalid response: Secure random generator failed"));
        QCOMPARE(state, pkce);
    }

    // The addresses are built while the table is filled. Qt Test does that after initTestCase, so
    // the production hosts set there are in force.
    void authorizationAddresses_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("expected");
        // Has the length of a real challenge; the builders paste it in without checking or hashing
        // it.
        const QString challenge(43, u'c');
        // The `true` asks for prompt=consent. The redirect scheme is the client ID with its dotted
        // parts reversed, and login_hint is sent even though it is empty.
        QTest::newRow("Google, consent")
            << oauth::gmailAuthorizationURL(QStringLiteral("123-abc.apps.googleusercontent.com"), challenge, true,
                                            QStringLiteral("S"))
            << QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth?client_id=123-abc.apps.googleusercontent.com"
                              "&redirect_uri=com.googleusercontent.apps.123-abc:/oauthredirect&response_type=code"
                              "&scope=https://mail.google.com/%20https://www.googleapis.com/auth/gmail.modify"
                              "%20https://www.googleapis.com/auth/gmail.send%20https://www.googleapis.com/auth/gmail.labels"
                              "&access_type=offline&prompt=consent&login_hint=&code_challenge=")
                + challenge + QStringLiteral("&code_challenge_method=S256&state=S");
        // The tenant becomes a path segment, and the scopes are joined by an escaped space in the
        // order given.
        QTest::newRow("Microsoft, tenant")
            << oauth::graphAuthorizationURL(QStringLiteral("cid"), QStringLiteral("contoso"),
                                            {QStringLiteral("Mail.Send"), QStringLiteral("offline_access")}, challenge,
                                            QStringLiteral("S"))
            << QStringLiteral("https://login.microsoftonline.com/contoso/oauth2/v2.0/authorize?client_id=cid"
                              "&response_type=code&redirect_uri=msauth.com.orvane.app://auth"
                              "&scope=Mail.Send%20offline_access&response_mode=query&code_challenge=")
                + challenge + QStringLiteral("&code_challenge_method=S256&prompt=select_account&state=S");
        // Yahoo's builder takes no challenge, so its address has no proof-key members. The space
        // in the client ID shows that the ID is escaped.
        QTest::newRow("Yahoo")
            << oauth::yahooAuthorizationURL(QStringLiteral("y id"), QStringLiteral("S"))
            << QStringLiteral("https://api.login.yahoo.com/oauth2/request_auth?client_id=y%20id"
                              "&redirect_uri=com.orvane.app:/oauth2/yahoo/callback&response_type=code&scope=mail-w"
                              "&language=en-us&state=S");
    }

    void authorizationAddresses()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, expected);
        // Without FullyEncoded, QUrl would show %20 as a plain space, and the escaping would go
        // unchecked.
        QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
    }

    void googleSelectAccountAndLogLines()
    {
        // With `false` in place of `true`, the prompt changes from consent to select_account.
        const QUrl url = oauth::gmailAuthorizationURL(QStringLiteral("a.b"), QStringLiteral("c"), false,
                                                      QStringLiteral("secret-state"));
        QCOMPARE(oauth::firstQueryValue(url, QStringLiteral("prompt")), QStringLiteral("select_account"));
        // The state ties a redirect to its sign-in, so the log form must leave it out. As the last
        // member of the address, it takes nothing else with it: the line then ends with the
        // challenge method.
        QVERIFY(!oauth::withoutState(url).contains(QStringLiteral("secret-state")));
        QVERIFY(oauth::withoutState(url).endsWith(QStringLiteral("code_challenge_method=S256")));
    }

    void callbackParsers_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("callback");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char *name, const char *provider, const char *callback, const char *expected) {
            QTest::newRow(name) << QString::fromLatin1(provider) << QString::fromUtf8(callback)
                                << QString::fromUtf8(expected);
        };
        // For Google a code wins even when an error stands beside it; the Microsoft parser below
        // decides the other way round.
        row("Google code beats error", "gmail", "r:/o?code=C&error=x", "C");
        // A `code` with an equals sign but no text counts as found and comes back empty, without
        // an error.
        row("Google empty code", "gmail", "r:/o?code=&state=s", "");
        row("Google denied", "gmail", "r:/o?error=access_denied", "error: [Gmail] oauth_error: access_denied");
        row("Google no query", "gmail", "r:/o", "error: Invalid response: Authorization code not found in callback URL");
        // The first `code` has no value at all, and the search ends there: the later one is not
        // tried.
        row("Google first item counts", "gmail", "r:/o?code&code=late",
            "error: Invalid response: Authorization code not found in callback URL");
        // The code is percent-decoded: %2B comes back as a plus sign.
        row("Yahoo code", "yahoo", "com.orvane.app:/oauth2/yahoo/callback?code=Y%2B1", "Y+1");
        row("Yahoo denied", "yahoo", "x:/c?error=access_denied", "error: [Yahoo] oauth_error: access_denied");
        row("Yahoo nothing", "yahoo", "x:/c?state=s",
            "error: Invalid response: Authorization code not found in Yahoo callback URL");
        // In the description a plus sign stands for a space, so "No+thanks" is shown as "No
        // thanks".
        row("Microsoft error beats code", "graph", "m://auth?code=C&error=access_denied&error_description=No+thanks",
            "error: [Graph] access_denied: No thanks");
        // An `error` item without a value is treated as absent, and the code is used.
        row("Microsoft error without value", "graph", "m://auth?error&code=C", "C");
        // With no description, the error code is repeated in its place.
        row("Microsoft no description", "graph", "m://auth?error=server_error",
            "error: [Graph] server_error: server_error");
        row("Microsoft no query", "graph", "m://auth", "error: Invalid response: Authorization code not found in callback");
    }

    void callbackParsers()
    {
        QFETCH(QString, provider);
        QFETCH(QString, callback);
        QFETCH(QString, expected);
        const QUrl url(callback);
        QCOMPARE(outcomeOf([&] {
                     // A provider other than "gmail" or "yahoo" goes to the Microsoft parser, so
                     // rows for it must spell the other two names exactly.
                     return provider == QLatin1String("gmail") ? oauth::gmailAuthorizationCode(url)
                         : provider == QLatin1String("yahoo")  ? oauth::yahooAuthorizationCode(url)
                                                               : oauth::graphAuthorizationCode(url);
                 }),
                 expected);
    }

    void consentRules_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("code");
        // The code that replaces Microsoft's own when an administrator has to agree. Errors that
        // match no rule keep the code they came with.
        const QString admin = QStringLiteral("admin_consent_required");
        // This code and the next settle the matter by themselves; the description may say anything
        // or be empty.
        QTest::newRow("consent_required") << "consent_required" << "anything" << admin;
        QTest::newRow("need_admin_approval") << "need_admin_approval" << "" << admin;
        QTest::newRow("AADSTS65001") << "invalid_request" << "AADSTS65001: The user or administrator has not consented"
                                     << admin;
        // The AADSTS number in the description is enough whatever the error is, here just "x". It
        // is matched with case, so the lower-case row keeps "x".
        QTest::newRow("AADSTS90094") << "x" << "AADSTS90094: grant requires admin permission" << admin;
        QTest::newRow("aadsts lower case") << "x" << "aadsts65001" << "x";
        // access_denied by itself may only mean that the user declined. It becomes an
        // administrator matter when the description mentions one, here in capitals.
        QTest::newRow("denied by ADMIN") << "access_denied" << "Needs ADMIN approval" << admin;
        QTest::newRow("denied by user") << "access_denied" << "The user declined" << "access_denied";
        // interaction_required is converted only when the description speaks of consent; a request
        // for MFA keeps its code.
        QTest::newRow("interaction, Consent") << "interaction_required" << "Consent is needed" << admin;
        QTest::newRow("interaction, other") << "interaction_required" << "MFA" << "interaction_required";
        QTest::newRow("code without description") << "need_admin_approval" << "need_admin_approval" << admin;
    }

    void consentRules()
    {
        QFETCH(QString, error);
        QFETCH(QString, description);
        QFETCH(QString, code);
        QCOMPARE(oauth::graphCallbackCode(error, description), code);
    }

    void claimReader_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("expected");
        // Stands for "no address found" and must equal the text that claimReader() puts in for
        // nullopt.
        const QString none = QStringLiteral("<none>");
        // section() cuts off the header that claims() put in front, and "h" takes its place. That
        // is not a readable header, so only the payload can matter.
        QTest::newRow("two segments") << QStringLiteral("h.") + claims(R"({"email":"a@b.c"})").section(u'.', 1)
                                      << "a@b.c";
        QTest::newRow("no dot") << "abc" << none;
        // The payload has five characters. Base64 works in groups of four, and a remainder of one
        // can't hold a whole byte.
        QTest::newRow("remainder 1") << "h.abcde.s" << none;
        // The JSON is chosen for its encoding: the bytes of "@x>" end in the six bits 111110, or
        // 62, which the standard alphabet writes as a plus and base64url as a hyphen. The reader
        // has to take either.
        const QByteArray json = R"({"upn":"u@x>?"})";
        QTest::newRow("standard alphabet, padded") << QStringLiteral("h.") + QString::fromLatin1(json.toBase64())
                                                   << "u@x>?";
        // An `email` that is not text is passed over, and the next claim is tried.
        QTest::newRow("number then text") << claims(R"({"email":7,"preferred_username":"p@x"})") << "p@x";
        QTest::newRow("trimmed") << claims("{\"email\":\"  a@b.c\\n\"}") << "a@b.c";
        // A blank `email` is text, so it ends the search: the usable `upn` beside it is not
        // consulted.
        QTest::newRow("blank is none") << claims(R"({"email":"  ","upn":"u@x"})") << none;
        QTest::newRow("list") << claims(R"(["a@b.c"])") << none;
        QTest::newRow("not JSON") << claims("a@b.c") << none;
        QTest::newRow("no claim") << claims(R"({"sub":"x"})") << none;
        // QByteArray's base64 decoding skips foreign characters by default, so refusing this
        // payload takes a stricter reading.
        QTest::newRow("white space in payload") << "h.eyJ lbWFpbCI6ImFAYi5jIn0" << none;
    }

    void claimReader()
    {
        QFETCH(QString, token);
        QFETCH(QString, expected);
        QCOMPARE(oauth::extractEmail(token).value_or(QStringLiteral("<none>")), expected);
    }

    // Each launch ends exactly once: with the redirect that carries its state,
    // or as the outcome table says.
    void launchOutcomes()
    {
        // One router serves the whole process, so each case below has to end its sign-in before
        // the next begins.
        WebAuthCallbackRouter &router = WebAuthCallbackRouter::shared();
        const QUrl page(QStringLiteral("https://login.example/authorize"));
        // A factory rather than a task, because launched() uses up the task it is given.
        const auto google = [&] { return launchGmailWebAuth(page, QStringLiteral("com.example.app"), QStringLiteral("G")); };
        const auto graph = [&] {
            return launchGraphWebAuth(page, QStringLiteral("msauth.com.orvane.app"), QStringLiteral("M"));
        };

        // A cancelled Google or Yahoo sign-in ends with the general "Authentication is required."
        // sentence, while Microsoft's has an error of its own.
        QCOMPARE(launched(google(), [&] { router.cancel(WebAuthProvider::google); }),
                 QStringLiteral("error: Authentication is required."));
        QCOMPARE(launched(graph(), [&] { router.cancel(WebAuthProvider::microsoft); }),
                 QStringLiteral("error: [Graph] auth_error: The sign-in was cancelled."));
        QCOMPARE(launched(launchYahooWebAuth(page, QStringLiteral("com.orvane.app"), QStringLiteral("Y")),
                          [&] { router.cancel(WebAuthProvider::yahoo); }),
                 QStringLiteral("error: Authentication is required."));

        // The opener now reports failure, so the launches end by themselves and `during` has
        // nothing to do.
        m_opens = false;
        QCOMPARE(launched(graph(), [] {}),
                 QStringLiteral("error: [Graph] session_start_failed: Could not present Microsoft sign-in window. "
                                "Please try again."));
        QCOMPARE(launched(google(), [] {}), QStringLiteral("error: Authentication is required."));
        // A failed launch must not stay registered, or a later redirect could be matched to a
        // sign-in that nobody waits for.
        QVERIFY(!router.pendingProvider());
        m_opens = true;

        // A stranger's redirect (wrong state, no state, replayed) is dropped
        // and the sign-in waits on for its own.
        QCOMPARE(launched(graph(),
                          [&] {
                              QCOMPARE(router.pendingProvider(), WebAuthProvider::microsoft);
                              // offer() tells whether the address was a sign-in redirect, not
                              // whether it finished anything. Those with a wrong or missing state
                              // are taken and dropped, while the mailto link is declined even
                              // though it carries the right state.
                              QVERIFY(router.offer(QUrl(QStringLiteral("msauth.com.orvane.app://auth?code=X&state=bogus"))));
                              QVERIFY(router.offer(QUrl(QStringLiteral("msauth.com.orvane.app://auth?code=X"))));
                              QVERIFY(!router.offer(QUrl(QStringLiteral("mailto:a@b.c?state=M"))));
                              QVERIFY(router.offer(QUrl(QStringLiteral("msauth.com.orvane.app://auth?code=real&state=M"))));
                          }),
                 QStringLiteral("msauth.com.orvane.app://auth?code=real&state=M"));
        // The same redirect once more, now with nothing waiting: it is still claimed as a sign-in
        // address, but completes nothing.
        QVERIFY(router.offer(QUrl(QStringLiteral("msauth.com.orvane.app://auth?code=real&state=M"))));
        QCOMPARE(m_opened.last(), page);

        // A new sign-in of one provider ends the older one as cancelled.
        QString older;
        bool olderDone = false;
        const auto runOlder = [&]() -> orvane::Task<> {
            try {
                // If this returned instead of throwing, `older` would stay empty and the last
                // comparison would fail.
                co_await google();
            } catch (const OrvaneError &error) {
                older = error.description();
            }
            olderDone = true;
        };
        // Keeping the task in a variable holds the first sign-in open, waiting under state G,
        // while the second one starts under G2.
        auto olderTask = runOlder();
        QCOMPARE(launched(launchGmailWebAuth(page, QStringLiteral("com.example.app"), QStringLiteral("G2")),
                          [&] { router.offer(QUrl(QStringLiteral("com.example.app:/oauthredirect?code=c&state=G2"))); }),
                 QStringLiteral("com.example.app:/oauthredirect?code=c&state=G2"));
        // The older coroutine may resume only after the newer launch has returned, so the event
        // loop has to run until it is done.
        QTRY_VERIFY(olderDone);
        QCOMPARE(older, QStringLiteral("Authentication is required."));
    }
};

// Like the other test class, this one is defined in a source file, so its moc output has to be
// included after it.
ORVANE_TEST_CLASS(WebAuthorizationTests)
#include "WebAuthorizationTests.moc"
