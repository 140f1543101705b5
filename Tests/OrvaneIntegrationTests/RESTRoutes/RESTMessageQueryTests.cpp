#include "AwaitTask.h"
#include "RoutesFixture.h"
#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneIntegration/Servers/REST/APIRecords.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The list, one message, the search and the unread counts.
class RESTMessageQueryTests : public QObject {
    Q_OBJECT

    std::unique_ptr<RoutesFixture> m_routes;

    void seedMessages(int count)
    {
        m_routes->clearMail();
        for (int i = 0; i < count; ++i) {
            Message message = routesMessage(u"M%1"_s.arg(i, 4, 10, QChar(u'0')), u"acct"_s, u"Weekly note"_s);
            message.date = message.date.addSecs(i);
            m_routes->insert(message);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_routes = std::make_unique<RoutesFixture>();
        m_routes->insert(routesAccount(u"acct"_s, u"me@example.org"_s));
    }

    void cleanupTestCase() { m_routes.reset(); }

    void theLimitIsClampedToOneTo500_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("expected");
        QTest::newRow("zero") << u"?limit=0"_s << 1;
        QTest::newRow("negative") << u"?limit=-5"_s << 1;
        QTest::newRow("huge") << u"?limit=100000"_s << 500;
        QTest::newRow("not a number") << u"?limit=x"_s << 50;
        QTest::newRow("broken escape") << u"?limit=%2"_s << 50;
        QTest::newRow("none") << QString() << 50;
        QTest::newRow("empty search lists") << u"?search=&limit=7"_s << 7;
    }
    void theLimitIsClampedToOneTo500()
    {
        QFETCH(QString, query);
        QFETCH(int, expected);
        static bool seeded = false;
        if (!seeded) {
            seedMessages(501);
            seeded = true;
        }
        const CurlReply reply = m_routes->get(u"/api/messages"_s + query);
        QCOMPARE(reply.status, 200);
        const QJsonArray rows = jsonArray(reply);
        QCOMPARE(rows.size(), expected);
        // Newest first.
        QCOMPARE(rows.first().toObject().value(u"id"_s).toString(), u"M0500"_s);
    }

    void searchTextsAreCheckedAfterTrimming_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        const QString flag = u"\U0001F1E8\U0001F1E6"_s; // one character, four UTF-16 units
        QTest::newRow("blank") << u"  "_s << 400 << u"Search query is required"_s;
        QTest::newRow("500 letters") << QString(500, u'a') << 200 << QString();
        QTest::newRow("501 letters") << QString(501, u'a') << 400 << u"Search query is too long"_s;
        QTest::newRow("padded to 510") << u"     "_s + QString(500, u'a') + u"     "_s << 200 << QString();
        QTest::newRow("500 flags") << flag.repeated(500) << 200 << QString();
        QTest::newRow("501 flags") << flag.repeated(501) << 400 << u"Search query is too long"_s;
        QTest::newRow("500 accented") << u"e\u0301"_s.repeated(500) << 200 << QString();
    }
    void searchTextsAreCheckedAfterTrimming()
    {
        QFETCH(QString, text);
        QFETCH(int, status);
        QFETCH(QString, reason);
        const CurlReply reply = m_routes->call("POST", u"/api/messages/search"_s,
                                               jsonText(QJsonObject{{u"query"_s, text}}));
        QCOMPARE(reply.status, status);
        if (status != 200)
            QCOMPARE(orvane::test::reason(reply), reason);
        // The query form meets the same check.
        if (text.trimmed().isEmpty())
            QCOMPARE(m_routes->get(u"/api/messages?search=%20%20"_s).status, 400);
    }

    // The list is made of summaries only: with 20 MiB of body in the newest
    // message its answer is what the stored rows make, and it stays so when
    // those bodies could not even be read as text, which a list that fetched
    // them would fail on.
    void theListAnswersAroundTheBodiesOfABigNewestMessage()
    {
        m_routes->clearMail();
        Message big = routesMessage(u"BIG"_s, u"acct"_s, u"Every issue of the year"_s);
        big.date = big.date.addDays(1);
        big.fromName = u"The Archive"_s;
        big.snippet = u"Every issue in one message"_s;
        big.labels = {u"INBOX"_s, u"Newsletters"_s};
        big.hasAttachments = true;
        big.isStarred = true;
        big.bodyText = QString(10 * 1024 * 1024, u't');
        big.bodyHTML = QString(10 * 1024 * 1024, u'h');
        m_routes->insert(big);
        Message older = routesMessage(u"OLD"_s, u"acct"_s, u"Older"_s);
        older.isRead = true;
        older.folderPath = std::nullopt;
        m_routes->insert(older);
        // A date stored in another form than the store's own text reads the same.
        awaitTask(DatabaseManager::shared().write([](DatabaseConnection &db) {
            db.execute(u"UPDATE messages SET date = 1893488400.25 WHERE id = 'OLD'"_s);
        }));

        QList<APIMessageSummary> expected;
        for (const QString &id : {u"BIG"_s, u"OLD"_s})
            expected.append(messageSummary(*m_routes->message(id)));
        const QJsonArray wanted = QJsonDocument::fromJson(json::encode(expected)).array();
        QCOMPARE(wanted.size(), 2);

        const CurlReply whole = m_routes->get(u"/api/messages?limit=5"_s);
        QCOMPARE(whole.status, 200);
        QCOMPARE(jsonArray(whole), wanted);

        awaitTask(DatabaseManager::shared().write([](DatabaseConnection &db) {
            db.execute(u"UPDATE messages SET bodyText = ?, bodyHTML = ? WHERE id = 'BIG'"_s,
                       {DatabaseValue(QByteArray(16, '\x01')), DatabaseValue(QByteArray(16, '\x02'))});
        }));
        QCOMPARE(m_routes->get(u"/api/messages/BIG"_s).status, 500);
        const CurlReply unreadable = m_routes->get(u"/api/messages?limit=5"_s);
        QCOMPARE(unreadable.status, 200);
        QCOMPARE(jsonArray(unreadable), wanted);
        m_routes->clearMail();
    }

    void theSearchFindsPrefixesAndKeepsToAFolderOnlyInTheBody()
    {
        m_routes->clearMail();
        Message inbox = routesMessage(u"A"_s, u"acct"_s, u"Invoice for March"_s);
        Message archived = routesMessage(u"B"_s, u"acct"_s, u"Invoice for April"_s);
        archived.folderPath = u"Archive"_s;
        Message trashed = routesMessage(u"C"_s, u"acct"_s, u"Invoice for May"_s);
        trashed.isTrashed = true;
        for (const Message &message : {inbox, archived, trashed})
            m_routes->insert(message);

        auto ids = [](const CurlReply &reply) {
            QStringList list;
            for (const QJsonValue &row : jsonArray(reply))
                list.append(row.toObject().value(u"id"_s).toString());
            list.sort();
            return list;
        };
        QCOMPARE(ids(m_routes->get(u"/api/messages?search=inv&folder=INBOX"_s)), (QStringList{u"A"_s, u"B"_s}));
        QCOMPARE(ids(m_routes->call("POST", u"/api/messages/search"_s,
                                    jsonText({{u"query"_s, u"inv"_s}, {u"folder"_s, u"INBOX"_s}}))),
                 QStringList{u"A"_s});
        // Punctuation alone holds no term: nothing, not an error.
        const CurlReply punctuation = m_routes->call("POST", u"/api/messages/search"_s, jsonText({{u"query"_s, u"?!"_s}}));
        QCOMPARE(punctuation.status, 200);
        QCOMPARE(punctuation.body, QByteArray("[]"));
        // The trashed row is in neither list nor search, yet it can be read.
        QCOMPARE(ids(m_routes->get(u"/api/messages"_s)), (QStringList{u"A"_s, u"B"_s}));
        const CurlReply detail = m_routes->get(u"/api/messages/C"_s);
        QCOMPARE(detail.status, 200);
        QCOMPARE(jsonObject(detail).value(u"subject"_s).toString(), u"Invoice for May"_s);
        QVERIFY(!jsonObject(detail).contains(u"bodyText"_s));
    }

    void missingAndMalformedMessagesAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown") << u"/api/messages/NOPE"_s << 404 << u"Message not found: NOPE"_s;
        QTest::newRow("search is an id") << u"/api/messages/search"_s << 404 << u"Message not found: search"_s;
        QTest::newRow("two dots") << u"/api/messages/a..b"_s << 400 << u"Invalid message ID"_s;
        QTest::newRow("encoded slash") << u"/api/messages/a%2Fb"_s << 400 << u"Invalid message ID"_s;
    }
    void missingAndMalformedMessagesAreRefused()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, reason);
        const CurlReply reply = m_routes->get(path);
        QCOMPARE(reply.status, status);
        QCOMPARE(orvane::test::reason(reply), reason);
        QVERIFY(!jsonObject(reply).contains(u"code"_s));
    }

    void aSearchBodyOverOneMebibyteIsRefused()
    {
        const QByteArray prefix = "{\"query\":\"a\",\"pad\":\"";
        QByteArray exact = prefix + QByteArray(1048576 - prefix.size() - 2, 'x') + "\"}";
        QCOMPARE(exact.size(), 1048576);
        QCOMPARE(m_routes->call("POST", u"/api/messages/search"_s, exact).status, 200);
        const CurlReply over = m_routes->call("POST", u"/api/messages/search"_s, exact.insert(prefix.size(), 'x'));
        QCOMPARE(over.status, 413);
        QCOMPARE(reason(over), u"Request body exceeds 1048576 bytes"_s);
    }

    void unreadCountsCountArchivedInboxMailButNotTrash()
    {
        m_routes->clearMail();
        m_routes->insert(routesAccount(u"quiet"_s, u"quiet@example.org"_s, 1));
        Account disabled = routesAccount(u"off"_s, u"off@example.org"_s, 2);
        disabled.isEnabled = false;
        m_routes->insert(disabled);
        Message archived = routesMessage(u"U1"_s, u"acct"_s, u"Unread archived"_s);
        archived.isArchived = true;
        Message trashed = routesMessage(u"U2"_s, u"acct"_s, u"Unread trashed"_s);
        trashed.isTrashed = true;
        Message read = routesMessage(u"U3"_s, u"acct"_s, u"Read"_s);
        read.isRead = true;
        Message elsewhere = routesMessage(u"U4"_s, u"off"_s, u"Disabled account"_s);
        for (const Message &message : {archived, trashed, read, elsewhere})
            m_routes->insert(message);

        QMap<QString, qint64> counts;
        for (const QJsonValue &entry : jsonArray(m_routes->get(u"/api/unread"_s)))
            counts.insert(entry.toObject().value(u"accountID"_s).toString(),
                          entry.toObject().value(u"unreadCount"_s).toInteger());
        QCOMPARE(counts, (QMap<QString, qint64>{{u"acct"_s, 1}, {u"quiet"_s, 0}}));
    }
};

ORVANE_TEST_CLASS(RESTMessageQueryTests)
#include "RESTMessageQueryTests.moc"
