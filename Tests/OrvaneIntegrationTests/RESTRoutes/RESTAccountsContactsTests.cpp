#include "AwaitTask.h"
#include "LogRecorder.h"
#include "RoutesFixture.h"
#include "TestRegistry.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneIntegration/Servers/REST/RESTHandlers.h"

#include <QScopeGuard>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QStringList field(const QJsonArray &rows, const QString &name)
{
    QStringList values;
    for (const QJsonValue &row : rows)
        values.append(row.toObject().value(name).toString());
    return values;
}

} // namespace

// The account list, the address book and the open-tracking image.
class RESTAccountsContactsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<RoutesFixture> m_routes;

private Q_SLOTS:
    void initTestCase() { m_routes = std::make_unique<RoutesFixture>(); }

    void cleanupTestCase() { m_routes.reset(); }

    void accountsComeInTheirOrderDisabledOnesToo()
    {
        QCOMPARE(m_routes->get(u"/api/unread"_s).body, QByteArray("[]"));
        Account second = routesAccount(u"second"_s, u"two@example.org"_s, 2);
        second.isEnabled = false;
        second.syncState = SyncState::disabled;
        Account first = routesAccount(u"first"_s, u"one@example.org"_s, 1);
        first.lastSyncedAt = QDateTime(QDate(2030, 2, 3), QTime(4, 5, 6, 789), Qt::UTC);
        m_routes->insert(second);
        m_routes->insert(first);
        m_routes->insert(routesMessage(u"UNREAD"_s, u"first"_s, u"New"_s));

        // A trailing or doubled slash reaches the same route.
        for (const QString &path : {u"/api/accounts"_s, u"/api/accounts/"_s, u"/api//accounts"_s}) {
            const QJsonArray rows = jsonArray(m_routes->get(path));
            QCOMPARE(field(rows, u"id"_s), (QStringList{u"first"_s, u"second"_s}));
            const QJsonObject one = rows.at(0).toObject();
            QCOMPARE(one.value(u"provider"_s).toString(), u"imap"_s);
            QCOMPARE(one.value(u"lastSyncedAt"_s).toString(), u"2030-02-03T04:05:06.789Z"_s);
            QCOMPARE(one.value(u"unreadCount"_s).toInteger(), 1);
            const QJsonObject two = rows.at(1).toObject();
            QVERIFY(!two.contains(u"lastSyncedAt"_s));
            QCOMPARE(two.value(u"isEnabled"_s), QJsonValue(false));
            QCOMPARE(two.value(u"syncState"_s).toString(), u"disabled"_s);
            QCOMPARE(two.value(u"unreadCount"_s).toInteger(), 0);
        }
        QCOMPARE(m_routes->get(u"/api/accounts"_s, false).status, 401);
    }

    // With the messages table out of reach the count fails for real: the
    // account list still answers, each account at 0, while the unread route,
    // which promises the counts themselves, reports the failure.
    void aFailedUnreadCountShowsZero()
    {
        m_routes->insert(routesAccount(u"counted"_s, u"counted@example.org"_s, 3));
        m_routes->insert(routesMessage(u"COUNTED-UNREAD"_s, u"counted"_s, u"Unread"_s));
        const auto unreadOf = [](const QJsonArray &rows, const QString &id) {
            for (const QJsonValue &row : rows)
                if (row.toObject().value(u"id"_s).toString() == id)
                    return row.toObject().value(u"unreadCount"_s).toInteger(-1);
            return qint64(-2);
        };
        QCOMPARE(unreadOf(jsonArray(m_routes->get(u"/api/accounts"_s)), u"counted"_s), 1);

        const auto moveMessages = [](const QString &from, const QString &to) {
            test::awaitTask(DatabaseManager::shared().write([from, to](DatabaseConnection &db) {
                db.execute(u"ALTER TABLE %1 RENAME TO %2"_s.arg(from, to));
            }));
        };
        moveMessages(u"messages"_s, u"messages_aside"_s);
        auto restore = qScopeGuard([&] { moveMessages(u"messages_aside"_s, u"messages"_s); });

        test::LogRecorder log;
        const CurlReply accounts = m_routes->get(u"/api/accounts"_s);
        QCOMPARE(accounts.status, 200);
        const QJsonArray rows = jsonArray(accounts);
        QVERIFY(rows.size() >= 1);
        for (const QJsonValue &row : rows)
            QCOMPARE(row.toObject().value(u"unreadCount"_s).toInteger(-1), 0);
        QCOMPARE(log.count(u"Unread count failed for account"_s, QtWarningMsg), int(rows.size()));
        QVERIFY(log.contains(u"no such table: messages"_s));

        const CurlReply unread = m_routes->get(u"/api/unread"_s);
        QCOMPARE(unread.status, 500);
        QCOMPARE(reason(unread), u"Something went wrong."_s);

        restore.dismiss();
        moveMessages(u"messages_aside"_s, u"messages"_s);
        QCOMPARE(unreadOf(jsonArray(m_routes->get(u"/api/accounts"_s)), u"counted"_s), 1);
    }

    void contactsListNewestFirstAndSearchWithWildcards()
    {
        const QDateTime base(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
        for (int i = 0; i < 205; ++i) {
            Contact contact;
            contact.id = u"C%1"_s.arg(i, 3, 10, QChar(u'0'));
            contact.email = u"person%1@example.net"_s.arg(i);
            contact.lastSeenDate = base.addSecs(i * 60);
            m_routes->insert(contact);
        }
        Contact alice;
        alice.email = u"alice@wonder.example"_s;
        alice.name = u"Alice Liddell"_s;
        alice.companyName = u"Looking Glass Ltd"_s;
        alice.messageCount = 9;
        alice.lastSeenDate = base.addDays(-1);
        m_routes->insert(alice);

        const QJsonArray listed = jsonArray(m_routes->get(u"/api/contacts"_s));
        QCOMPARE(listed.size(), 200);
        QCOMPARE(listed.first().toObject().value(u"id"_s).toString(), u"C204"_s);
        QCOMPARE(listed.first().toObject().value(u"lastSeenDate"_s).toString(), u"2030-01-01T03:24:00.000Z"_s);
        QVERIFY(!listed.first().toObject().contains(u"name"_s));

        const QList<QPair<QString, int>> searches{
            {u"ALI"_s, 1},        // a prefix of the address, in other case
            {u"Glass"_s, 1},      // the middle of a company name
            {u"wonder"_s, 0},     // the middle of an address does not match
            {u"Liddell"_s, 0},    // nor the middle of a name
            {u"al_ce"_s, 1},      // "_" stands for one character
            {u"%25lass"_s, 1},    // and a client's "%" for any run
            {u"Looking+Glass"_s, 1}, // "+" is a space in a query
            {u"%20%20"_s, 0},     // blank: nothing, without a query
        };
        for (const auto &[query, count] : searches) {
            const CurlReply reply = m_routes->get(u"/api/contacts/search?q="_s + query);
            QCOMPARE(reply.status, 200);
            QCOMPARE(jsonArray(reply).size(), count);
        }
        QCOMPARE(m_routes->get(u"/api/contacts/search"_s).body, QByteArray("[]"));
        QCOMPARE(jsonArray(m_routes->get(u"/api/contacts/search?q=ali"_s)).first().toObject().value(u"companyName"_s),
                 QJsonValue(u"Looking Glass Ltd"_s));
    }

    void thePixelCountsOpensWithoutAToken()
    {
        Message tracked = routesMessage(u"SENT"_s, u"first"_s, u"Tracked"_s);
        tracked.trackingPixelID = u"PIX-1"_s;
        tracked.isTrackingEnabled = true;
        m_routes->insert(tracked);

        const CurlReply first = m_routes->get(u"/api/track/open/PIX-1"_s, false);
        QCOMPARE(first.status, 200);
        QCOMPARE(first.header("Content-Type"), QByteArray("image/gif"));
        QCOMPARE(first.header("Cache-Control"), QByteArray("no-store, max-age=0"));
        QCOMPARE(first.body.size(), 43);
        QVERIFY(first.body.startsWith(QByteArray::fromHex("474946383961")));
        QVERIFY(first.body.endsWith(";"));
        QCOMPARE(first.body, RESTHandlers::trackingPixel());
        const Message once = *m_routes->message(u"SENT"_s);
        QCOMPARE(once.openCount, 1);
        QVERIFY(once.openedAt);

        QTRY_VERIFY(QDateTime::currentDateTimeUtc() > *once.openedAt);
        QCOMPARE(m_routes->get(u"/api/track/open/PIX-1"_s, false).status, 200);
        const Message twice = *m_routes->message(u"SENT"_s);
        QCOMPARE(twice.openCount, 2);
        QCOMPARE(twice.openedAt, once.openedAt);
        QVERIFY(twice.updatedAt > once.updatedAt);

        // Unknown ids still get the image; a blank one gets JSON.
        QCOMPARE(m_routes->get(u"/api/track/open/nobody"_s, false).body.size(), 43);
        const CurlReply blank = m_routes->get(u"/api/track/open/%20%20"_s, false);
        QCOMPARE(blank.status, 400);
        QCOMPARE(blank.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(reason(blank), u"Missing trackingID"_s);
    }
};

ORVANE_TEST_CLASS(RESTAccountsContactsTests)
#include "RESTAccountsContactsTests.moc"
