#include "ProcessViewServices.h"
#include "AppStateEngines.h"
#include "DovecotProvider.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"
#include "OrvaneUI/MessageList/MessageListViewModel.h"
#include "OrvaneUI/MessageList/PrioritySenderManager.h"

#include <QDeadlineTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int serverMessages = 1300;

// Message n is n minutes after the first: the newest has the highest n.
QByteArray listRawMessage(int number)
{
    const QDateTime date = QDateTime(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC).addSecs(60 * number);
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: mail " + QByteArray::number(number)
        + "\r\nMessage-ID: <list" + QByteArray::number(number) + "@example.org>\r\nDate: "
        + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n\r\nHello Alice, this is message "
        + QByteArray::number(number) + ".\r\n";
}

// Every message in one IMAP connection, APPENDs pipelined (LITERAL+), so the
// server numbers them in order and 1,300 take seconds, not a process each.
bool appendAll(const DovecotServer &server, const QString &user, int count)
{
    QSslSocket socket;
    QSslConfiguration configuration = socket.sslConfiguration();
    configuration.addCaCertificates(server.caCertificates());
    socket.setSslConfiguration(configuration);
    socket.connectToHostEncrypted(server.host(), server.imapsPort());
    if (!socket.waitForEncrypted(30000))
        return false;
    QByteArray received;
    auto waitFor = [&](const QByteArray &marker) {
        while (!received.contains(marker)) {
            if (!socket.waitForReadyRead(60000))
                return false;
            received += socket.readAll();
        }
        return true;
    };
    if (!waitFor("* OK"))
        return false;
    socket.write("L LOGIN " + user.toUtf8() + " \"" + server.password(user).toUtf8() + "\"\r\n");
    if (!waitFor("L OK"))
        return false;
    for (int number = 1; number <= count; ++number) {
        const QByteArray message = listRawMessage(number);
        socket.write("A" + QByteArray::number(number) + " APPEND INBOX {" + QByteArray::number(message.size())
                     + "+}\r\n" + message + "\r\n");
    }
    return waitFor("\r\nA" + QByteArray::number(count) + " OK");
}

} // namespace

// The list over a real Dovecot INBOX of 1,300 messages, after the account's
// initial sync stored the newest of them: scrolling reaches every stored row
// page by page, and "Load older messages" puts the next batch at the end.
class MessageListDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<test::DesktopState> m_state;
    std::shared_ptr<imap::IMAPProvider> m_provider;

protected:
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY(appendAll(m_server, u"alice"_s, serverMessages));
        QByteArray status;
        m_server.doveadm({u"mailbox"_s, u"status"_s, u"-u"_s, u"alice"_s, u"messages"_s, u"INBOX"_s}, {}, &status);
        QVERIFY2(status.trimmed().endsWith("messages=" + QByteArray::number(serverMessages)), status.constData());
    }

private Q_SLOTS:
    void cleanup()
    {
        if (m_state) {
            AccountManager &manager = m_state->accountManager();
            awaitTask(manager.shutdown());
            QTRY_VERIFY(!manager.coordinatorTask().has_value() && manager.bodyFetchTasks().isEmpty());
        }
        if (m_provider)
            awaitTask(m_provider->disconnect());
        m_provider.reset();
        m_state.reset();
    }

    void scrollingAndLoadOlderReachTheWholeInbox()
    {
        test::processPrioritySenders().resetForTesting();
        const Account alice = db->addAccount(u"alice"_s);
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        m_state->installPermanentSyncCallback();
        m_provider = dovecotProvider(m_server, u"alice"_s, u"alice"_s);
        awaitTask(m_provider->connect());
        AccountManager &manager = m_state->accountManager();
        manager.adoptProvider(u"alice"_s, m_provider);
        m_state->setAccounts({alice});
        manager.replaceAccounts(QList<Account>{alice});

        // The initial sync, without a backfill coordinator (the state installs
        // one): no background batch races the list.
        manager.installBackfillCoordinator(nullptr);
        awaitTask(m_state->syncAccount(alice), std::chrono::seconds(300));
        QTRY_VERIFY_WITH_TIMEOUT(!manager.syncInFlight().contains(u"alice"_s), 120000);
        const qint64 stored = db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'alice'"_s);
        QVERIFY2(stored > MessageListViewModel::pageSize && stored < serverMessages,
                 qPrintable(QString::number(stored)));

        QList<QStringList> reports;
        MessageListViewModel::Services services;
        services.viewportSink = [&reports](QStringList ids) { reports.append(ids); };
        MessageListViewModel list(test::processViewServices(*m_state), UserDefaults::standard(), services);
        m_state->setSelectedFolderPath(u"alice/INBOX"_s);
        QTRY_COMPARE(list.messageCount(), MessageListViewModel::pageSize);

        // Scroll to the end as the view does: the last rows come on screen,
        // the next page follows, until the stored rows run out.
        // The sync's last pages may still be landing after the pass reported
        // its end; each reload brings them in, and the view pages on again.
        const auto storedRows = [&] {
            return int(db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'alice'"_s));
        };
        // One step of a view held at the end of the list: the last rows on
        // screen ask for the next page; true once every stored row is listed.
        const auto listedToTheEnd = [&] {
            if (list.canFetchMorePages()) {
                const int count = list.model()->rowCount();
                list.reportViewport(count - 12, count - 1);
            }
            return !list.canFetchMorePages() && list.messageCount() == storedRows();
        };
        const auto progress = [&] {
            return u"%1 listed, %2 stored, more pages: %3"_s.arg(list.messageCount())
                .arg(storedRows())
                .arg(list.canFetchMorePages());
        };
        // The check has side effects and the answer moves while rows land, so
        // it is waited for here rather than through QTRY (which asks again
        // after its loop and reports a pass that came late as a failure).
        const auto waitUntil = [](const auto &condition, int timeoutMs) {
            QDeadlineTimer deadline(timeoutMs);
            bool met = condition();
            while (!met && !deadline.hasExpired()) {
                QTest::qWait(50);
                met = condition();
            }
            return met;
        };
        QVERIFY2(waitUntil(listedToTheEnd, 120000), qPrintable(progress()));
        QStringList subjects;
        for (const MessageListItem &item : list.messages())
            subjects.append(item.subject);
        QCOMPARE(subjects.first(), u"mail %1"_s.arg(serverMessages));
        for (int i = 0; i < subjects.size(); ++i)
            QCOMPARE(subjects[i], u"mail %1"_s.arg(serverMessages - i));
        QTRY_VERIFY(!reports.isEmpty());

        // The older mail left on the server: one batch, at the end. The
        // backfill is installed only now, so no background batch ran above.
        DeltaSyncPass::installBackfillCoordinator(manager);
        // The account's state may still be settling from the background
        // body fetch (each ask waits behind its writes); ask again until the
        // older mail is seen.
        const auto olderMailSeen = [&] {
            awaitTask(list.refreshHasMoreBackfill(), std::chrono::seconds(120));
            return list.hasMoreBackfill();
        };
        // A reload brought on by the body fetch starts the pages again; the
        // view holds at the end until the button shows.
        const auto loadOlderShown = [&] { return olderMailSeen() && listedToTheEnd() && list.showLoadOlder(); };
        QVERIFY2(waitUntil(loadOlderShown, 180000), qPrintable(progress()));
        const QList<MessageListItem> before = list.messages();
        awaitTask(list.loadOlderMessages(), std::chrono::seconds(120));
        QVERIFY(!m_state->transientError().has_value());
        // The button sits at the end of the list, so the view is there and
        // pages on if a reload raced the batch's own page read.
        QVERIFY2(waitUntil(listedToTheEnd, 120000), qPrintable(progress()));
        const QList<MessageListItem> after = list.messages();
        QVERIFY2(after.size() > before.size(),
                 qPrintable(u"%1 rows listed, %2 stored, token %3"_s.arg(after.size())
                                .arg(db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'alice'"_s))
                                .arg(manager.syncTokens().value(u"alice"_s).value)));
        for (int i = 0; i < before.size(); ++i)
            QCOMPARE(after[i].id, before[i].id);
        for (int i = int(before.size()); i < after.size(); ++i)
            QCOMPARE(after[i].subject, u"mail %1"_s.arg(serverMessages - i));
        QCOMPARE(list.model()->rowCount(), after.size());
    }
};

ORVANE_TEST_CLASS(MessageListDovecotTests)
#include "MessageListDovecotTests.moc"
