#include "RoutesFixture.h"
#include "TestRegistry.h"

#include "ProcessStores.h"

#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneDomain/Repository/MessageChanges.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

// The routes that change one message, and the sync requests. A change is
// one of the program's message actions: it is told on the feed of the
// repository the window listens to.
class RESTMessageStateTests : public QObject {
    Q_OBJECT

    std::unique_ptr<RoutesFixture> m_routes;
    const QDateTime m_updatedAt = QDateTime(QDate(2030, 1, 1), QTime(9, 0), Qt::UTC);
    QList<MessageChange> m_told;
    QMetaObject::Connection m_listening;

    QString message(const CurlReply &reply) { return jsonObject(reply).value(u"message"_s).toString(); }
    // The columns the feed was told for the row, in the order told.
    QStringList toldColumns(const QString &id)
    {
        QStringList columns;
        for (const MessageChange &change : std::as_const(m_told))
            if (change.ids.contains(id))
                columns += change.columns;
        return columns;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_routes = std::make_unique<RoutesFixture>();
        m_routes->insert(routesAccount(u"acct"_s, u"me@example.org"_s));
    }

    void cleanupTestCase() { m_routes.reset(); }

    void init()
    {
        m_told.clear();
        m_listening = connect(&test::processRepository().changes(), &MessageChanges::changed, this,
                              [this](const MessageChange &change) { m_told.append(change); });
        m_routes->clearMail();
        Message message = routesMessage(u"ID1"_s, u"acct"_s, u"Hello"_s);
        message.labels = {u"Work"_s};
        m_routes->insert(message);
    }

    void cleanup() { disconnect(m_listening); }

    void theFlagRoutesToggleAndSayWhichWay_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QStringList>("replies");
        QTest::newRow("read") << u"read"_s << QStringList{u"Marked as read"_s, u"Marked as unread"_s};
        QTest::newRow("star") << u"star"_s << QStringList{u"Starred"_s, u"Unstarred"_s};
    }
    void theFlagRoutesToggleAndSayWhichWay()
    {
        QFETCH(QString, route);
        QFETCH(QStringList, replies);
        for (int round = 0; round < 2; ++round) {
            const CurlReply reply = m_routes->call("PUT", u"/api/messages/ID1/"_s + route);
            QCOMPARE(reply.status, 200);
            QCOMPARE(jsonObject(reply).value(u"success"_s), QJsonValue(true));
            QCOMPARE(message(reply), replies.at(round));
            const bool value = round == 0;
            const std::optional<Message> stored = m_routes->message(u"ID1"_s);
            QCOMPARE(route == u"read" ? stored->isRead : stored->isStarred, value);
            QCOMPARE(stored->updatedAt, m_updatedAt);
            QCOMPARE(toldColumns(u"ID1"_s).count(route == u"read" ? u"isRead"_s : u"isStarred"_s), round + 1);
        }
        QVERIFY(m_routes->posted.isEmpty());
    }

    void archiveAndDeleteRepeatTheirReplyAndTellTheFeed_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("view");
        QTest::newRow("archive") << QByteArray("PUT") << u"/api/messages/ID1/archive"_s << u"Archived"_s
                                 << u"ALL_INBOXES"_s;
        QTest::newRow("delete") << QByteArray("DELETE") << u"/api/messages/ID1"_s << u"Moved to trash"_s
                                << u"ALL_INBOXES"_s;
    }
    void archiveAndDeleteRepeatTheirReplyAndTellTheFeed()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, reply);
        QFETCH(QString, view);
        for (int round = 0; round < 2; ++round) {
            const CurlReply answer = m_routes->call(method, path);
            QCOMPARE(answer.status, 200);
            QCOMPARE(message(answer), reply);
        }
        // The row left the inbox as the window's archive and delete take it
        // out, and the feed said where it went.
        QVERIFY(!m_told.isEmpty() && m_told.first().moves);
        QCOMPARE(m_told.first().moves->size(), 1);
        QVERIFY(m_told.first().moves->first().left.contains(view));
        const std::optional<Message> stored = m_routes->message(u"ID1"_s);
        QVERIFY(!stored->isInbox);
        QCOMPARE(stored->updatedAt, m_updatedAt);
        QCOMPARE(path.endsWith(u"archive"_s) ? stored->isArchived : stored->isTrashed, true);
        const qint64 unread = jsonArray(m_routes->get(u"/api/unread"_s)).first().toObject().value(u"unreadCount"_s).toInteger();
        QCOMPARE(unread, 0);
        QVERIFY(m_routes->posted.isEmpty());
    }

    void anUnknownMessageIsRefusedAndNothingIsPosted()
    {
        for (const auto &[method, path] : QList<QPair<QByteArray, QString>>{{"PUT", u"/api/messages/NOPE/read"_s},
                                                                            {"PUT", u"/api/messages/NOPE/star"_s},
                                                                            {"PUT", u"/api/messages/NOPE/archive"_s},
                                                                            {"DELETE", u"/api/messages/NOPE"_s}}) {
            const CurlReply reply = m_routes->call(method, path);
            QCOMPARE(reply.status, 404);
            QCOMPARE(reason(reply), u"Message not found: NOPE"_s);
        }
        QCOMPARE(m_routes->call("PUT", u"/api/messages/NOPE"_s, "{}").status, 404);
        QVERIFY(m_routes->posted.isEmpty());
    }

    // The outbox sends a queued row whatever its trash flag says: a queued
    // message is not moved to the trash behind its back, where it would
    // still go out. One already sent is mail like any other.
    void aMessageStillQueuedIsNotTrashed()
    {
        const QByteArray send = jsonText({{u"accountID"_s, u"acct"_s}, {u"to"_s, QJsonArray{u"you@example.com"_s}},
                                          {u"subject"_s, u"Queued"_s}, {u"body"_s, u"b"_s}});
        QCOMPARE(m_routes->call("POST", u"/api/messages/send"_s, send).status, 200);
        const QList<Message> queued = m_routes->messages(u"folderPath = 'Outbox'"_s);
        QCOMPARE(queued.size(), 1);
        const QString id = queued.first().id;
        for (const auto &[method, body] : {std::pair<QByteArray, QByteArray>{"DELETE", {}},
                                          std::pair<QByteArray, QByteArray>{"PUT", R"({"isTrashed":true})"}}) {
            const CurlReply refused = m_routes->call(method, u"/api/messages/"_s + id, body);
            QCOMPARE(refused.status, 409);
            QCOMPARE(reason(refused), u"Message is queued for sending: cancel it in the outbox"_s);
        }
        QVERIFY(sameRow(*m_routes->message(id), queued.first()));

        Message sent = routesMessage(u"SENT"_s, u"acct"_s, u"Gone out"_s);
        sent.outboxStatus = OutboxStatus::sent;
        m_routes->insert(sent);
        QCOMPARE(message(m_routes->call("DELETE", u"/api/messages/SENT"_s)), u"Moved to trash"_s);
        QVERIFY(m_routes->message(u"SENT"_s)->isTrashed);
    }

    void theUpdateRouteChangesOnlyWhatItIsGiven()
    {
        const Message before = *m_routes->message(u"ID1"_s);
        const CurlReply empty = m_routes->call("PUT", u"/api/messages/ID1"_s, "{}");
        QCOMPARE(empty.status, 200);
        QCOMPARE(message(empty), u"Message updated"_s);
        QVERIFY(sameRow(*m_routes->message(u"ID1"_s), before));

        QCOMPARE(m_routes->call("PUT", u"/api/messages/ID1"_s, R"({"isStarred":true,"isTrashed":null})").status, 200);
        Message starred = *m_routes->message(u"ID1"_s);
        QVERIFY(starred.isStarred);
        QCOMPARE(starred.labels, QStringList{u"Work"_s});

        QCOMPARE(m_routes->call("PUT", u"/api/messages/ID1"_s, R"({"labels":[],"isTrashed":true})").status, 200);
        const Message cleared = *m_routes->message(u"ID1"_s);
        QVERIFY(cleared.labels.isEmpty());
        QVERIFY(cleared.isTrashed);
        QVERIFY(toldColumns(u"ID1"_s).contains(u"isTrashed"_s));
        QVERIFY(toldColumns(u"ID1"_s).contains(u"isStarred"_s));
        QVERIFY(m_routes->posted.isEmpty());

        // The identifier is there, so the body limit is what refuses.
        const CurlReply big =
            m_routes->call("PUT", u"/api/messages/abc"_s, "{\"labels\":[\"" + QByteArray(2 * 1048576, 'x') + "\"]}");
        QCOMPARE(big.status, 413);
    }

    // A client that writes back every flag it read names false for the ones
    // a message does not have: that must not move it into the inbox. A
    // message that has the flag is brought back.
    void falseFlagsBringBackOnlyWhatHasThem()
    {
        Message filed = routesMessage(u"FILED"_s, u"acct"_s, u"Plans"_s);
        filed.folderPath = u"Projects"_s;
        filed.isInbox = false;
        Message trashed = routesMessage(u"TRASHED"_s, u"acct"_s, u"Old"_s);
        trashed.isTrashed = true;
        trashed.isInbox = false;
        m_routes->insert(filed);
        m_routes->insert(trashed);
        const QByteArray flags = R"({"isRead":true,"isArchived":false,"isTrashed":false})";
        QCOMPARE(m_routes->call("PUT", u"/api/messages/FILED"_s, flags).status, 200);
        QCOMPARE(m_routes->call("PUT", u"/api/messages/TRASHED"_s, flags).status, 200);
        const Message stayed = *m_routes->message(u"FILED"_s);
        QVERIFY(stayed.isRead);
        QCOMPARE(stayed.folderPath, u"Projects"_s);
        QVERIFY(!stayed.isInbox);
        const Message restored = *m_routes->message(u"TRASHED"_s);
        QVERIFY(!restored.isTrashed);
        QVERIFY(restored.isInbox);
    }

    void syncRequestsAreAnsweredAtOnce()
    {
        const CurlReply all = m_routes->call("POST", u"/api/sync"_s);
        QCOMPARE(all.status, 200);
        QCOMPARE(jsonObject(all), (QJsonObject{{u"status"_s, u"triggered"_s},
                                               {u"message"_s, u"Sync started for all enabled accounts"_s}}));
        QCOMPARE(m_routes->posted.last().name, QString(orvSyncAllRequested));
        QVERIFY(m_routes->posted.last().userInfo.isEmpty());

        // The account is not looked up: an unknown one is answered alike.
        const CurlReply one = m_routes->call("POST", u"/api/sync/nope"_s);
        QCOMPARE(one.status, 200);
        QCOMPARE(jsonObject(one).value(u"message"_s).toString(), u"Sync started for account nope"_s);
        QCOMPARE(m_routes->posted.last().userInfo, (QVariantMap{{u"accountID"_s, u"nope"_s}}));
        QCOMPARE(m_routes->call("POST", u"/api/sync/a..b"_s).status, 400);
        QCOMPARE(m_routes->posted.size(), 2);
        QCOMPARE(m_routes->call("DELETE", u"/api/accounts"_s).status, 404);
    }
};

ORVANE_TEST_CLASS(RESTMessageStateTests)
#include "RESTMessageStateTests.moc"
