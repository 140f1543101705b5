#include "ProcessStores.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "WSClients.h"

#include "OrvaneCore/Mail/SyncDelta.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/ExternalMessageChanges.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageStateStore.h"
#include "OrvaneDomain/Repository/SyncStore.h"
#include "OrvaneIntegration/Servers/WebSocket/LocalWebSocketServer.h"
#include "OrvaneIntegration/Servers/WebSocket/WebSocketEventFeed.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString token = u"events-token"_s;

// A pushed event as the tests compare it: its name and data, without its
// moment.
QString eventOf(const QString &text)
{
    const QJsonObject event = QJsonDocument::fromJson(text.toUtf8()).object();
    QStringList data;
    const QJsonObject members = event.value(u"data").toObject();
    for (auto it = members.begin(); it != members.end(); ++it)
        data.append(it.key() + u'=' + it.value().toString());
    return event.value(u"event").toString() + u' ' + data.join(u' ');
}

MessageEnvelope envelope(const QString &id, const QString &from, const QString &subject)
{
    MessageEnvelope message;
    message.id = id;
    message.providerUID = id;
    message.fromAddress = from;
    message.subject = subject;
    message.date = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
    message.folderPath = u"INBOX"_s;
    message.labels = {u"INBOX"_s};
    return message;
}

} // namespace

// What happens to the mail reaches a subscribed client of the WebSocket
// endpoint: the sync's new mail, read marks, sends, the sync's ends and
// failures, from this process and from another.
class WebSocketEventTests : public RepositoryTestCase {
    Q_OBJECT

    Account m_account;
    std::unique_ptr<AccountManager> m_accounts;
    std::unique_ptr<OutboxManager> m_outbox;
    std::unique_ptr<LocalWebSocketServer> m_server;
    std::unique_ptr<WebSocketEventFeed> m_feed;
    std::unique_ptr<WSClients> m_clients;

    QStringList pushed() const
    {
        QStringList events;
        const QStringList messages = m_clients->messages(u"client"_s);
        for (const QString &message : messages.mid(1))
            events.append(eventOf(message));
        return events;
    }

protected:
    void seed() override
    {
        m_account = db->addAccount(u"acc1"_s);
        Message known = makeMessage(u"known"_s, u"acc1"_s);
        known.subject = u"Known"_s;
        db->insert(known);
        startServer();
    }

    // Each test's server, feed and client, over the rows just seeded.
    void startServer()
    {
        m_accounts = std::make_unique<AccountManager>(DatabaseManager::shared(), test::processRepository().changes(),
                                                      ConnectionPool::create(ConnectionPoolConfig::defaultConfig()));
        m_accounts->replaceAccounts(QList<Account>{m_account});
        m_outbox = std::make_unique<OutboxManager>(DatabaseManager::shared());
        m_server = std::make_unique<LocalWebSocketServer>(0);
        awaitTask(m_server->start(token));
        m_feed = std::make_unique<WebSocketEventFeed>(WebSocketEventFeed::Sources{
            &test::processRepository().changes(), m_accounts.get(), m_outbox.get(), &DatabaseManager::shared()});
        m_feed->setServer(m_server.get());
        m_clients = std::make_unique<WSClients>();
        QString error;
        QVERIFY2(m_clients->start(&error), qPrintable(error));
        m_clients->connect(u"client"_s, u"ws://127.0.0.1:%1/ws"_s.arg(m_server->port()),
                           {{u"Authorization"_s, u"Bearer "_s + token}});
        QTRY_COMPARE(m_clients->messages(u"client"_s).size(), 1);
    }

private Q_SLOTS:
    void cleanup()
    {
        m_feed.reset();
        // The server closes its client first: the client's process then ends
        // at once.
        awaitTask(m_server->stop());
        m_clients.reset();
        m_server.reset();
        m_outbox.reset();
        m_accounts.reset();
    }

    void thisProcessesChangesArePushed()
    {
        SyncStore sync(DatabaseManager::shared(), test::processRepository().changes());
        SyncDelta delta(std::nullopt);
        delta.newMessages = {envelope(u"new1"_s, u"bob@example.org"_s, u"Hello"_s),
                             // The account's own sent mail, synced: no news.
                             envelope(u"own1"_s, u"acc1@example.org"_s, u"Sent by me"_s)};
        awaitTask(sync.persist(delta, u"acc1"_s));
        awaitTask(m_feed->settled());
        Q_EMIT m_accounts->syncPassSucceeded(u"acc1"_s);
        awaitTask(test::processRepository().state().toggleRead(u"known"_s));
        // A star is no event.
        awaitTask(test::processRepository().state().setStarred(u"known"_s, true));
        db->execute(u"UPDATE messages SET outboxStatus = 'sent', toAddresses = '[\"carol@example.org\"]' "
                    "WHERE id = 'known'"_s);
        Q_EMIT m_outbox->messageSent(u"known"_s);
        m_accounts->updateSyncStatus(u"acc1"_s, SyncState::error, std::nullopt, u"The server refused the login."_s);

        QTRY_COMPARE(pushed(), (QStringList{
                                   u"message.received accountID=acc1 from=bob@example.org messageID=new1 subject=Hello"_s,
                                   u"sync.complete accountID=acc1 messageCount=1"_s,
                                   u"message.read accountID=acc1 messageID=known"_s,
                                   u"message.sent accountID=acc1 messageID=known to=carol@example.org"_s,
                                   u"sync.error accountID=acc1 error=The server refused the login."_s,
                               }));
    }

    // Another process's new mail, read marks and sends come through the
    // store's change log.
    void anotherProcessesChangesArePushed()
    {
        ExternalMessageChanges watcher(DatabaseManager::shared(), test::processRepository().changes());
        awaitTask(watcher.poll());
        const std::unique_ptr<DatabaseConnection> other = DatabaseConnection::open(
            DatabaseManager::shared().databasePath(), DatabaseManager::databaseConfiguration(repositoryTestKey()));
        Message arriving = makeMessage(u"agent1"_s, u"acc1"_s);
        arriving.fromAddress = u"dave@example.org"_s;
        arriving.subject = u"Stored by the agent"_s;
        records::insert(*other, arriving);
        other->execute(u"UPDATE messages SET isRead = 1 WHERE id = 'known'"_s);
        other->execute(u"UPDATE messages SET outboxStatus = 'sent', toAddresses = '[\"erin@example.org\"]' "
                       "WHERE id = 'known'"_s);
        awaitTask(watcher.poll());
        QTRY_COMPARE(pushed(),
                     (QStringList{
                         u"message.received accountID=acc1 from=dave@example.org messageID=agent1 subject=Stored by the agent"_s,
                         u"message.read accountID=acc1 messageID=known"_s,
                         u"message.sent accountID=acc1 messageID=known to=erin@example.org"_s,
                     }));
    }
};

ORVANE_TEST_CLASS(WebSocketEventTests)
#include "WebSocketEventTests.moc"
