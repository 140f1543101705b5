/*
 * Runs copies of this test executable as child processes that deliver mail from one shared outbox
 * database, and checks that a SIGKILL during delivery or a second runner at the same time never
 * makes a message go out twice. The parent queues rows, starts runners with their settings in
 * environment variables, and then polls the rows and the SMTP server. Dovecot and the database
 * live for the whole suite, while the SMTP server and the runners belong to one test. A test
 * therefore has to start its SMTP server before its first runner, whose environment is filled from
 * it.
 */
#include "AwaitTask.h"
#include "ChildProcess.h"
#include "OutboxFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "ProcessStores.h"

#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTest>

#include <csignal>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

constexpr char runnerClass[] = "OutboxRunner";

// An unset variable gives a null string, so a missing port becomes 0 through toUInt() and no error
// is raised here. Names must match those that startRunner() inserts.
QString setting(const char *name)
{
    return qEnvironmentVariable(name);
}

} // namespace

// Run only inside a runner process: the desktop program's outbox on the
// given database, sending through the given servers, until it is killed.
class OutboxRunner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The database is initialized and the provider connected before the outbox starts, because the
    // outbox may ask for the provider as soon as it finds a queued row.
    void run()
    {
        DatabaseManager::shared().configureForTesting(setting("OUTBOX_DB"), outboxDatabaseKey());
        awaitTask(DatabaseManager::shared().initialize());
        auto smtp = SMTPProvider::create(setting("OUTBOX_SMTP_HOST"), quint16(setting("OUTBOX_SMTP_PORT").toUInt()),
                                         false,
                                         SMTPAuthMethod::plain(setting("OUTBOX_SMTP_USER"), setting("OUTBOX_SMTP_PASSWORD")));
        smtp->setExtraCaCertificates(QSslCertificate::fromPath(setting("OUTBOX_SMTP_CA")));
        auto provider = std::make_shared<imap::IMAPProvider>(
            u"acct"_s, setting("OUTBOX_IMAP_HOST"), quint16(setting("OUTBOX_IMAP_PORT").toUInt()), true, u"alice"_s,
            imap::IMAPProvider::IMAPAuthMethod::withPassword(setting("OUTBOX_IMAP_PASSWORD")), smtp);
        provider->setExtraCaCertificates(QSslCertificate::fromPath(setting("OUTBOX_IMAP_CA")));
        awaitTask(provider->connect());
        // Answers only for the account id that the parent inserts and queues under; another id
        // gets null. The lambda holds the provider by shared pointer, so it lives as long as the
        // lambda does.
        test::processOutbox().start([provider](const QString &id) -> std::shared_ptr<MailProvider> {
            return id == u"acct" ? provider : nullptr;
        });
        fprintf(stderr, "runner started\n");
        // Until the test kills it.
        QTest::qWait(10 * 60 * 1000);
    }
};

ORVANE_CHILD_TEST_CLASS(OutboxRunner)

// Separate processes on one database: a runner killed inside a delivery and
// started again, and two runners at once.
class OutboxProcessTests : public QObject {
    Q_OBJECT

    std::unique_ptr<OutboxDatabase> m_db;
    std::unique_ptr<DovecotServer> m_dovecot;
    std::unique_ptr<SmtpServer> m_smtp;
    // Held by pointer so that the references startRunner() returns stay valid when the vector
    // grows: tests keep using the first runner after starting the second.
    std::vector<std::unique_ptr<QProcess>> m_runners;

    // Submitting to aiosmtpd, or to `smtpPort` on the same host when given.
    QProcess &startRunner(std::optional<quint16> smtpPort = std::nullopt)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"ORVANE_TEST_CHILD_CLASS"_s, QString::fromLatin1(runnerClass));
        env.insert(u"ORVANE_TEST_CLASS"_s, QString::fromLatin1(runnerClass));
        env.insert(u"QTEST_DISABLE_STACK_DUMP"_s, u"1"_s);
        env.insert(u"QTEST_DISABLE_CORE_DUMP"_s, u"1"_s);
        env.insert(u"OUTBOX_DB"_s, m_db->databasePath());
        env.insert(u"OUTBOX_SMTP_HOST"_s, m_smtp->host());
        // value_or() evaluates its argument even when smtpPort is given, so m_smtp must exist in
        // both cases.
        env.insert(u"OUTBOX_SMTP_PORT"_s, QString::number(smtpPort.value_or(m_smtp->port())));
        env.insert(u"OUTBOX_SMTP_USER"_s, m_smtp->user());
        env.insert(u"OUTBOX_SMTP_PASSWORD"_s, m_smtp->password());
        env.insert(u"OUTBOX_SMTP_CA"_s, m_smtp->info().value(u"caCert"_s).toString());
        env.insert(u"OUTBOX_IMAP_HOST"_s, m_dovecot->host());
        env.insert(u"OUTBOX_IMAP_PORT"_s, QString::number(m_dovecot->imapsPort()));
        env.insert(u"OUTBOX_IMAP_PASSWORD"_s, m_dovecot->password(u"alice"_s));
        env.insert(u"OUTBOX_IMAP_CA"_s, m_dovecot->info().value(u"caCert"_s).toString());
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        // The runner's log is searched for in readAll(), which would miss anything written to
        // stderr if the channels stayed separate.
        process->setProcessChannelMode(QProcess::MergedChannels);
        // The same executable is started again, with "run" naming the test function. start() does
        // not wait, so callers have to poll for the runner's effects.
        process->start(QCoreApplication::applicationFilePath(), {u"run"_s});
        m_runners.push_back(std::move(process));
        return *m_runners.back();
    }
    static void killRunner(QProcess &runner)
    {
        // No id once it has ended: never signal anything else.
        if (const qint64 pid = runner.processId(); pid > 0)
            ::kill(pid_t(pid), SIGKILL);
        // Waiting here means that a row read afterwards is what the dead process left behind.
        // cleanup() also calls this for runners already killed, which then have no process id and
        // are not signalled.
        runner.waitForFinished(10000);
    }
    // A missing row and a row without an outbox status both read as "none".
    QString rowState(const QString &id)
    {
        const std::optional<Message> row = m_db->message(id);
        return row && row->outboxStatus ? toString(*row->outboxStatus) : u"none"_s;
    }
    // Queues from the parent, which never starts its own outbox, so delivery is left to the
    // runners. An empty string means that nothing was queued.
    QString enqueue(const QString &subject)
    {
        return awaitTask(test::processOutbox().enqueue(u"acct"_s, u"alice@example.com"_s, std::nullopt,
                                                         {u"bob@example.org"_s}, {}, {}, subject, u"Body"_s,
                                                         std::nullopt))
            .value_or(QString());
    }
    bool startSmtp(const QStringList &options)
    {
        m_smtp = std::make_unique<SmtpServer>();
        QString error;
        return m_smtp->start(&error, options);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_db = std::make_unique<OutboxDatabase>();
        m_db->insert(testAccount(u"acct"_s, u"alice@example.com"_s));
        m_dovecot = std::make_unique<DovecotServer>();
        QString error;
        QVERIFY2(m_dovecot->start(&error), qPrintable(error));
        m_dovecot->doveadm({u"mailbox"_s, u"create"_s, u"-u"_s, u"alice"_s, u"Sent"_s});
    }

    void cleanupTestCase()
    {
        test::resetProcessOutbox();
        m_dovecot.reset();
        m_db.reset();
    }

    // Rows left by an earlier test would be picked up by the next runner and upset the exact
    // message counts.
    void init()
    {
        m_db->execute(u"DELETE FROM messages"_s);
        m_dovecot->doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Sent"_s, u"all"_s});
    }

    // Qt Test calls this after a failed test too, which matters because a failed check returns
    // early and would leave a runner waiting for minutes. Runners end before the SMTP server they
    // talk to.
    void cleanup()
    {
        for (const auto &runner : m_runners)
            killRunner(*runner);
        m_runners.clear();
        m_smtp.reset();
    }

    void killedInsideTheFinalReplyNeverResends_data()
    {
        QTest::addColumn<bool>("copyInSent");
        QTest::newRow("copy in Sent") << true;
        QTest::newRow("no copy") << false;
    }

    void killedInsideTheFinalReplyNeverResends()
    {
        QFETCH(bool, copyInSent);
        QVERIFY(startSmtp({u"--after-store"_s, u"hold"_s}));
        const QString id = enqueue(u"Held reply"_s);
        QVERIFY(!id.isEmpty());
        QProcess &first = startRunner();
        // The server has stored the message and keeps its answer back.
        QTRY_VERIFY2_WITH_TIMEOUT(m_smtp->receivedMessages().size() == 1, first.readAll().constData(), 30000);
        // This state is on disk before the server's answer arrives. It tells the next runner that
        // the message may already be out, unlike "sending" in the test below.
        QCOMPARE(rowState(id), u"delivering"_s);
        killRunner(first);
        // The copy placed in Sent carries the row's own Message-ID, which links it to the
        // interrupted delivery.
        const QString messageID = *m_db->message(id)->messageIDRfc5322;
        if (copyInSent) {
            QVERIFY(m_dovecot->deliver(u"alice"_s, u"Sent"_s, sentFolderCopy(messageID, u"Held reply"_s)));
        }

        // The second runner talks to the same server, which stores before it holds, so a resend
        // would show up as a second received message.
        QProcess &second = startRunner();
        const QString expected = copyInSent ? u"sent"_s : u"failed"_s;
        QTRY_COMPARE_WITH_TIMEOUT(rowState(id), expected, 30000);
        QTRY_COMPARE(m_smtp->transactionsUnderWay(), 0);
        QCOMPARE(m_smtp->receivedMessages().size(), 1);
        if (copyInSent) {
            // The runner may still be writing its log when the row changes:
            // read on until the line is there.
            QByteArray output;
            // readAll() removes what it returns, so the pieces are added up; the line could
            // otherwise be split between two reads and never match.
            QTRY_VERIFY2((output += second.readAll())
                             .contains("Skipped retry for 1 message(s) — already at remote (idempotency check)"),
                         output.constData());
        } else {
            QCOMPARE(m_db->message(id)->sendFailureReason,
                     u"uncertain-retry: remote Sent-folder lookup inconclusive"_s);
        }
    }

    // Killed while the submission server had not even greeted it, the
    // program had handed nothing over: started again, it sends the message
    // by itself, once, instead of asking the user whether it went out.
    void killedBeforeTheMessageLeftSendsItAtTheNextStart()
    {
        // Needed even for the first runner, which takes its host, credentials and certificate from
        // this server and only its port from the silent one.
        QVERIFY(startSmtp({}));
        // Takes the connection and never says a word.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress(m_smtp->host())));
        const QString id = enqueue(u"Never greeted"_s);
        QVERIFY(!id.isEmpty());
        QProcess &first = startRunner(silent.serverPort());
        QTRY_VERIFY2_WITH_TIMEOUT(silent.hasPendingConnections(), first.readAll().constData(), 30000);
        killRunner(first);
        // Still "sending" and not "delivering", so the next runner can send without looking for a
        // copy first.
        QCOMPARE(rowState(id), u"sending"_s);

        QProcess &second = startRunner();
        QTRY_VERIFY2_WITH_TIMEOUT(rowState(id) == u"sent"_s, second.readAll().constData(), 30000);
        QTRY_COMPARE(m_smtp->transactionsUnderWay(), 0);
        QCOMPARE(m_smtp->receivedMessages().size(), 1);
        QCOMPARE(m_db->message(id)->sendFailureReason, std::nullopt);
    }

    void twoRunnersSendEachMessageOnce()
    {
        QVERIFY(startSmtp({}));
        for (int i = 0; i < 20; ++i)
            QVERIFY(!enqueue(u"Row %1"_s.arg(i)).isEmpty());
        QProcess &one = startRunner();
        QProcess &two = startRunner();
        QTRY_COMPARE_WITH_TIMEOUT(
            m_db->count(u"SELECT COUNT(*) FROM messages WHERE outboxStatus = 'sent'"_s), 20, 60000);
        QTRY_COMPARE(m_smtp->transactionsUnderWay(), 0);
        // Both counts are needed: one message sent twice and another lost would still give 20
        // received, but only 19 different Message-IDs.
        const QList<QByteArray> received = m_smtp->receivedMessages();
        QCOMPARE(received.size(), 20);
        QSet<QByteArray> ids;
        for (const QByteArray &eml : received) {
            const qsizetype at = eml.indexOf("Message-ID:");
            QVERIFY(at >= 0);
            ids.insert(eml.mid(at, eml.indexOf('\n', at) - at).trimmed());
        }
        QCOMPARE(ids.size(), 20);
        // Exactly one of them waited for the other.
        const QByteArray output = one.readAll() + two.readAll();
        // Counted over both outputs together, since either runner may be the one that has to wait.
        QCOMPARE(output.count("Another process is sending this user's mail"), 1);
    }
};

ORVANE_TEST_CLASS(OutboxProcessTests)
#include "OutboxProcessTests.moc"
