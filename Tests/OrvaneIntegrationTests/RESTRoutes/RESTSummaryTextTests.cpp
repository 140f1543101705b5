/*
 * Stores one message in an unusual column form and checks what the REST list and search answer for
 * it. Each data row supplies the SET part of an SQL UPDATE, which storeAlteredMessage() runs on a
 * freshly inserted row. For readable forms the row is read back as a record, encoded, and compared
 * byte for byte with both replies; for unreadable forms both requests must end in 500. One server
 * and store serve the whole class, so each case relies on the clearing that storeAlteredMessage()
 * does first.
 */
#include "AwaitTask.h"
#include "RoutesFixture.h"
#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneIntegration/Servers/REST/APIRecords.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The list and the search write their replies from the stored bytes; every
// stored form, the store's own and any other a row may hold, must come out
// as the same text the message's record gives.
class RESTSummaryTextTests : public QObject {
    Q_OBJECT

    std::unique_ptr<RoutesFixture> m_routes;

    // One message, found by the search for "zeppelin", with `assignment` (SQL
    // literals only) made to its stored row.
    void storeAlteredMessage(const QString &assignment)
    {
        // Earlier cases leave their M1 behind, so the table is emptied before the same id is
        // inserted again. The row goes in through the record first and is altered by raw SQL
        // afterwards, because blobs, odd numbers and broken JSON cannot be expressed in a Message.
        m_routes->clearMail();
        Message message = routesMessage(u"M1"_s, u"acct"_s, u"Quarterly figures"_s);
        message.fromName = u"Dana"_s;
        message.snippet = u"The figures, \"as promised\""_s;
        message.bodyText = u"zeppelin"_s;
        message.labels = {u"INBOX"_s};
        m_routes->insert(message);
        awaitTask(DatabaseManager::shared().write([assignment](DatabaseConnection &db) {
            db.execute(u"UPDATE messages SET "_s + assignment + u" WHERE id = 'M1'"_s);
        }));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_routes = std::make_unique<RoutesFixture>();
        m_routes->insert(routesAccount(u"acct"_s, u"me@example.org"_s));
    }

    void cleanupTestCase() { m_routes.reset(); }

    void repliesAreTheRecordsText_data()
    {
        QTest::addColumn<QString>("assignment");
        QTest::newRow("as inserted") << u"isRead = isRead"_s;
        QTest::newRow("label with a slash") << uR"(labels = '["INBOX","Work\/Projects","a/b"]')"_s;
        QTest::newRow("label list with blanks") << uR"(labels = '[ "a" , "b" ]')"_s;
        QTest::newRow("empty label list") << u"labels = '[]'"_s;
        QTest::newRow("labels escaped beyond need") << u"labels = '[\"\\u00e9\\u0041\",\"\\u001F\",\"\\u000a\",\"\\u0001\\n\\\"\\\\\"]'"_s;
        QTest::newRow("label of many scripts") << u"labels = '[\"Gr\u00fc\u00dfe \U0001F389\"]'"_s;
        QTest::newRow("subject beyond ASCII") << u"subject = 'Gr\u00fc\u00dfe \U0001F389 \u65e5\u672c'"_s;
        QTest::newRow("subject with escapes") << u"subject = 'a\"b\\c' || char(10, 9, 1, 31, 127) || '/d'"_s;
        // C3 opens a two-byte character but 28 does not continue it, FF occurs nowhere in UTF-8,
        // and the last 80 continues nothing. The letters around them must survive alike on both
        // paths.
        QTest::newRow("subject of bytes that are not UTF-8") << u"subject = CAST(X'41C328FF4280' AS TEXT)"_s;
        QTest::newRow("subject cut inside a character") << u"subject = CAST(X'41E282' AS TEXT)"_s;
        QTest::newRow("subject with a surrogate's bytes") << u"subject = CAST(X'EDA080' AS TEXT)"_s;
        QTest::newRow("subject after a byte-order mark") << u"subject = CAST(X'EFBBBF41' AS TEXT)"_s;
        QTest::newRow("subject with a NUL") << u"subject = CAST(X'410042' AS TEXT)"_s;
        QTest::newRow("no name, subject or folder") << u"fromName = NULL, subject = NULL, folderPath = NULL"_s;
        QTest::newRow("flags stored as other numbers") << u"isRead = 2.5, isStarred = -1, hasAttachments = 0.0"_s;
        // This is 2030-01-01 09:00:00.25 UTC, the fixture's usual date plus a quarter second, held
        // as a number instead of text.
        QTest::newRow("date as seconds") << u"date = 1893488400.25"_s;
        QTest::newRow("date without a fraction") << u"date = '2030-01-01 09:00:00'"_s;
    }

    void repliesAreTheRecordsText()
    {
        QFETCH(QString, assignment);
        storeAlteredMessage(assignment);
        // The expected text is made from the row as the record reads it back, not from a fixed
        // string. The test therefore checks that the two ways agree, whatever replacement the
        // record makes for odd bytes.
        const std::optional<Message> stored = m_routes->message(u"M1"_s);
        QVERIFY(stored);
        const QByteArray expected = json::encode(QList<APIMessageSummary>{messageSummary(*stored)});
        const CurlReply list = m_routes->get(u"/api/messages"_s);
        QCOMPARE(list.status, 200);
        QCOMPARE(list.body, expected);
        const CurlReply search = m_routes->get(u"/api/messages?search=zeppelin"_s);
        QCOMPARE(search.status, 200);
        QCOMPARE(search.body, expected);
    }

    // A row the record cannot read fails the reply as before, rather than
    // answering part of it.
    void anUnreadableSummaryColumnFailsTheReply_data()
    {
        QTest::addColumn<QString>("assignment");
        // These are the bytes of "M1" held as a blob, so only the storage type differs from a
        // readable id.
        QTest::newRow("id of bytes") << u"id = X'4D31'"_s;
        QTest::newRow("sender of bytes") << u"fromAddress = X'41'"_s;
        QTest::newRow("labels of numbers") << u"labels = '[1]'"_s;
        QTest::newRow("a flag of text") << u"isRead = 'yes'"_s;
        QTest::newRow("labels not a list") << u"labels = '{}'"_s;
        QTest::newRow("labels cut short") << u"labels = '[\"a'"_s;
        QTest::newRow("date on no real day") << u"date = '2030-02-30 09:00:00.000'"_s;
    }

    void anUnreadableSummaryColumnFailsTheReply()
    {
        QFETCH(QString, assignment);
        storeAlteredMessage(assignment);
        // Both routes are asked, since each must refuse the row by itself.
        QCOMPARE(m_routes->get(u"/api/messages"_s).status, 500);
        QCOMPARE(m_routes->get(u"/api/messages?search=zeppelin"_s).status, 500);
    }
};

ORVANE_TEST_CLASS(RESTSummaryTextTests)
#include "RESTSummaryTextTests.moc"
