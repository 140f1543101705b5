/*
 * Runs two tables against GmailProvider without any network traffic. The first turns a made-up
 * HTTP response into the sentence of the error thrown for it, or into an empty string if it is
 * accepted. The second feeds history ids one after another to a fresh provider and looks at the id
 * it ends up with.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/Gmail/GmailProvider.h"

#include <QTest>

using namespace orvane;

// The parts of the Gmail provider that need no server: how an answer is
// judged and how the history cursor moves.
class GmailProviderCoreTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<int>("status"); // 0: not an HTTP answer
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("sentence"); // empty: accepted

        QTest::newRow("204 empty") << 204 << QByteArray() << QByteArray() << "";
        QTest::newRow("not HTTP") << 0 << QByteArray() << QByteArray() << "Invalid response: Non-HTTP response";
        // The body carries a reason too, but a 401 is reported as an expired token regardless.
        QTest::newRow("401") << 401 << QByteArray() << QByteArray("{\"error\":{\"errors\":[{\"reason\":\"forbidden\"}]}}")
                             << "The authentication token has expired.";
        // This reason turns a 403 into a rate limit with a wait of 60 seconds, though no
        // Retry-After header is present.
        QTest::newRow("403 daily limit") << 403 << QByteArray()
                                         << QByteArray("{\"error\":{\"errors\":[{\"reason\":\"dailyLimitExceeded\"}]}}")
                                         << "Rate limited. Retry after 60 seconds.";
        QTest::newRow("403 reason in second entry")
            << 403 << QByteArray()
            << QByteArray("{\"error\":{\"errors\":[{\"reason\":\"x\"},{\"reason\":\"insufficientPermissions\"}]}}")
            << "Storage quota exceeded.";
        // With a capital F the reason ends in the same quota sentence as the row above.
        QTest::newRow("403 reason compared with case")
            << 403 << QByteArray() << QByteArray("{\"error\":{\"errors\":[{\"reason\":\"Forbidden\"}]}}")
            << "Storage quota exceeded.";
        QTest::newRow("429 lower-case header") << 429 << QByteArray("7") << QByteArray() << "Rate limited. Retry after 7 seconds.";
        // Only a number of seconds is taken from the header; a date leads to the same sentence as
        // no header at all.
        QTest::newRow("429 HTTP date") << 429 << QByteArray("Wed, 21 Oct 2026 07:28:00 GMT") << QByteArray()
                                       << "Rate limited. Try again later.";
        QTest::newRow("429 without header") << 429 << QByteArray() << QByteArray() << "Rate limited. Try again later.";
        QTest::newRow("500 not UTF-8") << 500 << QByteArray() << QByteArray("\xff\xfe") << "Server error 500: <unreadable>";
        // A redirect counts as a failure, and the body is quoted with its blanks and line break
        // untrimmed.
        QTest::newRow("302 kept whole") << 302 << QByteArray() << QByteArray(" moved \n") << "Server error 302:  moved \n";
    }

    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(QByteArray, body);
        QFETCH(QString, sentence);
        net::HTTPResponse response;
        if (status != 0)
            response.statusCode = status;
        // An empty column means the header is absent, not present with an empty value. Its
        // lower-case name shows that the lookup ignores case.
        if (!retryAfter.isEmpty())
            response.headers.append({QByteArray("retry-after"), retryAfter});
        response.body = body;
        QString failure;
        // Only MailProviderError is turned into a sentence; another exception type would leave the
        // test function.
        try {
            GmailProvider::validateResponse(response);
        } catch (const MailProviderError &error) {
            failure = error.description();
        }
        QCOMPARE(failure, sentence);
    }

    // When both ids read as 64-bit numbers the larger one stays, so 99 does not replace 100. When
    // either does not, the later text wins, as "abc" and 18446744073709551616 (2^64) show.
    void historyCursor_data()
    {
        QTest::addColumn<QStringList>("updates");
        QTest::addColumn<QString>("kept");
        QTest::newRow("first") << QStringList{"5"} << "5";
        QTest::newRow("older") << QStringList{"100", "99"} << "100";
        QTest::newRow("equal") << QStringList{"100", "100"} << "100";
        QTest::newRow("newer") << QStringList{"100", "101"} << "101";
        QTest::newRow("after text") << QStringList{"abc", "5"} << "5";
        QTest::newRow("text") << QStringList{"100", "abc"} << "abc";
        QTest::newRow("beyond 64 bits") << QStringList{"100", "18446744073709551616"} << "18446744073709551616";
        // Read as a number, "+5" would be 5 and lose to 100. It is kept, so a sign makes the id
        // count as text here, unlike in readUInt64.
        QTest::newRow("signed") << QStringList{"100", "+5"} << "+5";
    }

    void historyCursor()
    {
        QFETCH(QStringList, updates);
        QFETCH(QString, kept);
        // A new provider for each row keeps the cursor of one row out of the next. The null second
        // argument is enough because nothing is sent.
        GmailProvider provider(QStringLiteral("A"), nullptr);
        for (const QString &id : updates)
            provider.updateLastHistoryID(id);
        QCOMPARE(provider.lastHistoryID().value_or(QString()), kept);
    }
};

ORVANE_TEST_CLASS(GmailProviderCoreTests)
#include "GmailProviderCoreTests.moc"
