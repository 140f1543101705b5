/*
 * Checks that each factory of MailProviderError yields a fixed sentence, numeric code and kind,
 * and that the error keeps its text when it is thrown. The table pairs an error value with its
 * code and sentence, and sentences() runs once per row. A separate slot reads back the values
 * given to some of the factories.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Mail/MailProviderError.h"

#include <QTest>

using namespace orvane;

// Needed before the type can be used as a column and fetched again, since Qt Test stores the cells
// through the meta-type system. The macro has to stand outside any namespace and therefore takes
// the qualified name.
Q_DECLARE_METATYPE(orvane::MailProviderError)

class MailProviderErrorTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sentences_data()
    {
        using E = MailProviderError;
        QTest::addColumn<MailProviderError>("error");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("sentence");
        const auto row = [](const char *name, const E &error, int code, const char *sentence) {
            QTest::newRow(name) << error << code << QString::fromUtf8(sentence);
        };
        // The arguments are the provider, its error code and its message. The sentence adds its
        // own full stop after the message, so the text passed in has none.
        row("tokenRefreshRejected", E::tokenRefreshRejected("Google", "invalid_grant", "Token has been revoked"), 0,
            "[Google] refresh token rejected (invalid_grant): Token has been revoked. Please sign in again.");
        row("tokenRefreshFailed", E::tokenRefreshFailed("offline"), 1, "Token refresh failed: offline");
        row("connectionFailed", E::connectionFailed("imap.example.com", 993, "refused"), 2,
            "Connection to imap.example.com:993 failed: refused");
        // The largest port number must appear in plain digits, without group separators or a sign.
        row("connectionFailed large port", E::connectionFailed("h", 65535, "x"), 2, "Connection to h:65535 failed: x");
        row("tlsHandshakeFailed", E::tlsHandshakeFailed("smtp.example.com"), 3,
            "TLS handshake with smtp.example.com failed.");
        row("folderNotFound", E::folderNotFound("Archive/2024"), 4, "Folder 'Archive/2024' not found.");
        row("messageNotFound", E::messageNotFound("42"), 5, "Message '42' not found.");
        row("rateLimited with delay", E::rateLimited(30), 6, "Rate limited. Retry after 30 seconds.");
        // Without a delay the wording changes but the code remains 6, so callers that look only at
        // the code see one case.
        row("rateLimited without delay", E::rateLimited(std::nullopt), 6, "Rate limited. Try again later.");
        row("serverError", E::serverError(503, "Service Unavailable"), 7, "Server error 503: Service Unavailable");
        row("invalidResponse", E::invalidResponse("bad line"), 8, "Invalid response: bad line");
        row("encodingError", E::encodingError("bad base64"), 9, "Encoding error: bad base64");
        row("sendFailed", E::sendFailed("550 rejected"), 10, "Send failed: 550 rejected");
        row("providerSpecific", E::providerSpecific("MailProvider", "folder_create_unsupported",
                                                    "Folder creation is not supported by this provider."),
            11, "[MailProvider] folder_create_unsupported: Folder creation is not supported by this provider.");
        row("notConnected", E::notConnected(), 12, "Not connected to the mail server.");
        row("authenticationRequired", E::authenticationRequired(), 13, "Authentication is required.");
        row("tokenExpired", E::tokenExpired(), 14, "The authentication token has expired.");
        row("quotaExceeded", E::quotaExceeded(), 15, "Storage quota exceeded.");
        // Shares code 15 with quotaExceeded, as the row above shows. Code and kind cannot tell the
        // two apart; only the sentence does.
        row("message too large to download", E::messageTooLarge(), 15, "The message is too large to download.");
        row("networkUnavailable", E::networkUnavailable(), 16, "Network is unavailable.");
        row("timeout", E::timeout(), 17, "The operation timed out.");
        // Texts from a server are copied, never read as placeholders.
        row("placeholder in server text", E::serverError(500, "%1 %2"), 7, "Server error 500: %1 %2");
    }

    void sentences()
    {
        QFETCH(MailProviderError, error);
        QFETCH(int, code);
        QFETCH(QString, sentence);
        QCOMPARE(error.description(), sentence);
        QCOMPARE(error.code(), code);
        // The numeric value of the kind is the code itself, so reordering the enumerators or
        // inserting one in the middle would change the codes expected here.
        QCOMPARE(int(error.kind()), code);
        QCOMPARE(error.domain(), QStringLiteral("OrvaneCore.MailProviderError"));
        // Thrown and caught through the common base, it keeps its sentence.
        try {
            // The catch takes a reference to the base, so the object is not sliced and the full
            // sentence is still reachable both through errorDescription and, as UTF-8, through
            // what().
            throw error;
        } catch (const OrvaneError &caught) {
            QCOMPARE(errorDescription(caught), sentence);
            QCOMPARE(QString::fromUtf8(caught.what()), sentence);
        }
    }

    void associatedValuesAreKept()
    {
        const auto rejected = MailProviderError::tokenRefreshRejected("Microsoft", "AADSTS70008", "expired");
        QCOMPARE(rejected.provider(), QStringLiteral("Microsoft"));
        QCOMPARE(rejected.providerCode(), QStringLiteral("AADSTS70008"));
        QCOMPARE(rejected.message(), QStringLiteral("expired"));
        const auto failed = MailProviderError::connectionFailed("host", 587, "reset");
        QCOMPARE(failed.port(), 587);
        QCOMPARE(failed.host(), QStringLiteral("host"));
        // QCOMPARE wants the same type on both sides, hence the explicit optional of qint64 here
        // and the qint64 for the server code below.
        QCOMPARE(MailProviderError::rateLimited(12).retryAfterSeconds(), std::optional<qint64>(12));
        // No delay is an empty optional, which a caller can tell from a delay of zero seconds.
        QVERIFY(!MailProviderError::rateLimited(std::nullopt).retryAfterSeconds());
        QCOMPARE(MailProviderError::serverError(429, "slow").serverCode(), qint64(429));
    }
};

ORVANE_TEST_CLASS(MailProviderErrorTests)
#include "MailProviderErrorTests.moc"
