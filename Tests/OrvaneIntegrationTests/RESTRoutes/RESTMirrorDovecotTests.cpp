#include "AppStateEngines.h"
#include "DovecotProvider.h"
#include "ProcessIntegrationServices.h"
#include "ProcessStores.h"
#include "RoutesFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Actions/MessageActions.h"
#include "OrvaneDomain/Propagation/ServerPropagation.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray restMail(const QString &tag)
{
    return "From: Anna <anna@example.org>\r\nTo: me@example.org\r\nSubject: " + tag.toUtf8() + "\r\nMessage-ID: <"
           + tag.toUtf8() + "@example.org>\r\nDate: Tue, 14 Nov 2023 09:00:00 +0100\r\n\r\nBody of " + tag.toUtf8()
           + ".\r\n";
}

} // namespace

// The REST routes that change a message, over a real Dovecot (special-use
// Archive, Junk and Trash): each change reaches the server, as the window's
// do, and the feed the window listens to hears it.
class RESTMirrorDovecotTests : public QObject {
    Q_OBJECT

    DovecotServer m_server;
    std::shared_ptr<AccountManager> m_manager;
    std::shared_ptr<imap::IMAPProvider> m_provider;
    std::shared_ptr<MessageActions> m_actions;
    std::unique_ptr<RoutesFixture> m_routes;

    QByteArray flags(const QString &mailbox, const QString &uid)
    {
        QByteArray output;
        m_server.doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"flags"_s, u"mailbox"_s, mailbox, u"uid"_s, uid}, {},
                         &output);
        return output;
    }

    // Delivers a message to the inbox and stores its row as a sync stores
    // it; answers its UID.
    QString arrive(const QString &id)
    {
        const QStringList before = m_server.uids(u"alice"_s, u"INBOX"_s);
        if (!m_server.deliver(u"alice"_s, u"INBOX"_s, restMail(id)))
            return {};
        QStringList after = m_server.uids(u"alice"_s, u"INBOX"_s);
        for (const QString &uid : before)
            after.removeAll(uid);
        if (after.size() != 1)
            return {};
        Message row = routesMessage(id, u"acct"_s, id);
        row.providerUID = after.first();
        row.messageIDRfc5322 = u"<"_s + id + u"@example.org>"_s;
        row.labels = {u"INBOX"_s};
        m_routes->insert(row);
        return after.first();
    }

    bool onServer(const QString &mailbox, const QString &id)
    {
        QByteArray output;
        m_server.doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"hdr.message-id"_s, u"mailbox"_s, mailbox, u"all"_s}, {},
                         &output);
        return output.contains("<" + id.toUtf8() + "@example.org>");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        m_manager = test::desktopAccountManager();
        m_actions = test::processMessageActions(
            std::make_shared<ServerPropagation>(
                DatabaseManager::shared(), test::processRepository().changes(),
                ServerPropagation::Host{m_manager.get(), [] { return net::ContinuousClock::system(); }, {}, {}}),
            MessageActions::Host{m_manager.get(), {}, {}});
        m_routes = std::make_unique<RoutesFixture>(m_actions);
        m_routes->insert(routesAccount(u"acct"_s, u"me@example.org"_s));
        m_provider = dovecotProvider(m_server, u"acct"_s);
        awaitTask(m_provider->connect());
        m_manager->adoptProvider(u"acct"_s, m_provider);
    }

    void cleanupTestCase()
    {
        m_actions->cancelServerWork();
        awaitTask(m_provider->disconnect());
        awaitTask(m_manager->shutdown());
        m_routes.reset();
        m_actions.reset();
    }

    void init()
    {
        m_routes->clearMail();
        for (const QString &mailbox : {u"INBOX"_s, u"Archive"_s, u"Trash"_s})
            m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, mailbox, u"all"_s});
    }

    // Read and star toggle, and the update route sets them back: the
    // server's flags follow each, so the next sync keeps what the client set.
    void marksReachTheServer()
    {
        const QString uid = arrive(u"marks"_s);
        QVERIFY(!uid.isEmpty());
        QCOMPARE(jsonObject(m_routes->call("PUT", u"/api/messages/marks/read"_s)).value(u"message"_s).toString(),
                 u"Marked as read"_s);
        QTRY_VERIFY_WITH_TIMEOUT(flags(u"INBOX"_s, uid).contains("\\Seen"), 30000);
        QCOMPARE(jsonObject(m_routes->call("PUT", u"/api/messages/marks/star"_s)).value(u"message"_s).toString(),
                 u"Starred"_s);
        QTRY_VERIFY_WITH_TIMEOUT(flags(u"INBOX"_s, uid).contains("\\Flagged"), 30000);

        QCOMPARE(m_routes->call("PUT", u"/api/messages/marks"_s, R"({"isRead":false,"isStarred":false})").status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(!flags(u"INBOX"_s, uid).contains("\\Seen") && !flags(u"INBOX"_s, uid).contains("\\Flagged"),
                                 30000);
        const Message row = *m_routes->message(u"marks"_s);
        QVERIFY(!row.isRead && !row.isStarred);
    }

    // Every route that takes a message out of the inbox moves it on the
    // server too, and the row follows it there.
    void movesReachTheServer_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("mailbox");
        QTest::newRow("archive") << QByteArray("PUT") << u"/api/messages/%1/archive"_s << QByteArray() << u"Archive"_s;
        QTest::newRow("delete") << QByteArray("DELETE") << u"/api/messages/%1"_s << QByteArray() << u"Trash"_s;
        QTest::newRow("update to the trash") << QByteArray("PUT") << u"/api/messages/%1"_s
                                             << QByteArray(R"({"isTrashed":true})") << u"Trash"_s;
        QTest::newRow("update to the archive") << QByteArray("PUT") << u"/api/messages/%1"_s
                                               << QByteArray(R"({"isArchived":true})") << u"Archive"_s;
        QTest::newRow("triage archive") << QByteArray("POST") << u"/api/messages/%1/triage/action"_s
                                        << QByteArray(R"({"action":"archive"})") << u"Archive"_s;
    }
    void movesReachTheServer()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, mailbox);
        const QString id = u"moved"_s;
        QVERIFY(!arrive(id).isEmpty());
        QList<MessageChange> told;
        const QMetaObject::Connection listening =
            connect(&test::processRepository().changes(), &MessageChanges::changed, this,
                    [&told](const MessageChange &change) { told.append(change); });
        QCOMPARE(m_routes->call(method, path.arg(id), body).status, 200);
        QVERIFY(!told.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(onServer(mailbox, id) && !onServer(u"INBOX"_s, id), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_routes->message(id)->folderPath, std::optional<QString>(mailbox), 30000);
        disconnect(listening);
        // The change is cleared after the row takes its new place.
        const auto pending = [] {
            return awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
                return db.fetchInteger(u"SELECT COUNT(*) FROM pending_server_changes"_s).value_or(-1);
            }));
        };
        QTRY_COMPARE_WITH_TIMEOUT(pending(), qint64(0), 30000);
    }
};

ORVANE_TEST_CLASS(RESTMirrorDovecotTests)
#include "RESTMirrorDovecotTests.moc"
