#include "AwaitTask.h"
#include "LogRecorder.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneData/Records/RecordStore.h"
#include "OrvaneDomain/MailMerge/MailMergeEngine.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"
#include "OrvaneNetwork/SMTP/SMTPProvider.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvane;
using orvane::test::awaitTask;
using namespace Qt::StringLiterals;

namespace {

const MailMergeTemplate merge(u"Hello {{first_name}}"_s, u"Dear {{ First_Name }}, {{note}}"_s,
                              u"<p>{{first_name}}</p>"_s);

// As a spreadsheet leaves them: a cell of spaces is no address, and an
// address may stand between spaces ("Bob, bob@example.org").
QList<RecipientRow> threeRows()
{
    return {{{u"email"_s, u"ann@example.org"_s}, {u"first_name"_s, u"Ann"_s}, {u"note"_s, u"hi"_s}},
            {{u"email"_s, u"  "_s}, {u"first_name"_s, u"Nobody"_s}, {u"note"_s, u"hi"_s}},
            {{u"Email"_s, u" bob@example.org "_s}, {u"first_name"_s, u"Bob"_s}, {u"note"_s, u"hi"_s}}};
}

qint64 count(const QString &sql)
{
    return awaitTask(DatabaseManager::shared().read([sql](DatabaseConnection &db) {
        return db.fetchInteger(sql, {}).value_or(-1);
    }));
}

} // namespace

// The engine with what it really calls: the outbox (whose queue loop sends
// through the SMTP engine to aiosmtpd) and the draft store.
class MailMergeEngineTests : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<test::SmtpServer> m_smtp;
    std::shared_ptr<imap::IMAPProvider> m_provider;
    // Over the process's outbox and store, as the program's root makes it.
    std::unique_ptr<MailMergeEngine> m_engine;

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_smtp = std::make_unique<test::SmtpServer>();
        QString error;
        QVERIFY2(m_smtp->start(&error), qPrintable(error));
        auto &database = DatabaseManager::shared();
        database.close();
        database.configureForTesting(m_env->root() + u"/merge.sqlite"_s,
                                     "x'2B7E151628AED2A6ABF7158809CF4F3C2B7E151628AED2A6ABF7158809CF4F3C'");
        awaitTask(database.initialize());
        Account account{.id = u"acct"_s, .email = u"alice@example.com"_s, .displayName = u"Alice Example"_s,
                        .imapHost = u"127.0.0.1"_s, .imapPort = 993, .smtpHost = m_smtp->host(),
                        .smtpPort = int(m_smtp->port())};
        awaitTask(database.write([account](DatabaseConnection &db) { records::insert(db, account); }));

        // Submission only: the engine's IMAP side is never reached.
        auto smtp = SMTPProvider::create(m_smtp->host(), m_smtp->port(), false,
                                         SMTPAuthMethod::plain(m_smtp->user(), m_smtp->password()));
        smtp->setExtraCaCertificates(m_smtp->caCertificates());
        m_provider = std::make_shared<imap::IMAPProvider>(
            u"acct"_s, u"127.0.0.1"_s, test::closedLoopbackPort(), true, u"alice"_s,
            imap::IMAPProvider::IMAPAuthMethod::withPassword(u"unused"_s), smtp);
        test::resetProcessOutbox();
        test::processOutbox().setLockPath(m_env->root() + u"/outbox.lock"_s);
        m_engine = std::make_unique<MailMergeEngine>(test::processOutbox(), test::processRepository().composition());
    }

    void cleanupTestCase()
    {
        test::processOutbox().stop();
        QTRY_COMPARE(test::processOutbox().sendsInFlight(), 0);
        if (m_provider)
            awaitTask(m_provider->smtpProvider()->disconnect());
        QTRY_COMPARE(runningDetachedTasks(), 0);
        m_engine.reset();
        test::resetProcessOutbox();
        m_provider.reset();
        DatabaseManager::shared().close();
        m_smtp.reset();
        m_env.reset();
    }

    void init()
    {
        awaitTask(DatabaseManager::shared().write([](DatabaseConnection &db) {
            db.execute(u"DELETE FROM messages"_s, {});
            db.execute(u"DROP TRIGGER IF EXISTS second_draft_fails"_s, {});
        }));
        test::processOutbox().setPHIPAPolicyOverride(std::nullopt, u"acct"_s);
    }

    // Rows without an address are skipped; the rest go out as the account
    // itself (envelope and From), each with its own values.
    void sendsOneMessagePerAddressedRowAsTheAccount()
    {
        test::LogRecorder log;
        const qsizetype before = m_smtp->receivedMessages().size();
        const int sent = awaitTask(m_engine->sendAll(merge, threeRows(), u"acct"_s));
        QCOMPARE(sent, 2);
        QCOMPARE(log.count(u"Mail merge: enqueued 2 messages"_s), 1);

        test::processOutbox().start([provider = m_provider](const QString &id) -> std::shared_ptr<MailProvider> {
            return id == u"acct" ? provider : nullptr;
        });
        QTRY_COMPARE_WITH_TIMEOUT(m_smtp->receivedMessages().size(), before + 2, 30000);
        test::processOutbox().stop();

        QStringList subjects;
        QStringList recipients;
        for (qsizetype n = before; n < before + 2; ++n) {
            QFile envelope(m_smtp->messagesDir() + u'/' + QString::number(n + 1) + u".json"_s);
            QVERIFY(envelope.open(QIODevice::ReadOnly));
            const QJsonObject fields = QJsonDocument::fromJson(envelope.readAll()).object();
            QCOMPARE(fields.value(u"sender"_s).toString(), u"alice@example.com"_s);
            recipients.append(fields.value(u"recipients"_s).toVariant().toStringList());
            const MIMEParser::ParsedMessage message = MIMEParser::parse(m_smtp->receivedMessages().at(n));
            QVERIFY2(message.headers.value(u"from"_s).contains(u"Alice Example"_s),
                     qPrintable(message.headers.value(u"from"_s)));
            QVERIFY(message.headers.value(u"from"_s).contains(u"alice@example.com"_s));
            subjects.append(message.headers.value(u"subject"_s).trimmed());
        }
        subjects.sort();
        QCOMPARE(subjects, (QStringList{u"Hello Ann"_s, u"Hello Bob"_s}));
        recipients.sort();
        QCOMPARE(recipients, (QStringList{u"ann@example.org"_s, u"bob@example.org"_s}));
    }

    // A recipient cell as address books export it, with a display name or
    // several addresses, reaches every address it names, as a sent message
    // and as a draft. A cell of several lines put into the subject starts
    // no header of its own.
    void sendsToEveryAddressACellNames()
    {
        const QList<RecipientRow> rows{
            {{u"email"_s, u"Ann Example <ann@example.org>"_s}, {u"first_name"_s, u"Ann\r\nBcc: eve@example.org"_s}},
            {{u"email"_s, u"carl@example.org, \"Doe, Dana\" <dana@example.org>"_s}, {u"first_name"_s, u"Pair"_s}},
            {{u"email"_s, u" , "_s}, {u"first_name"_s, u"Nobody"_s}}};
        const qsizetype before = m_smtp->receivedMessages().size();
        QCOMPARE(awaitTask(m_engine->sendAll(merge, rows, u"acct"_s)), 2);
        test::processOutbox().start([provider = m_provider](const QString &id) -> std::shared_ptr<MailProvider> {
            return id == u"acct" ? provider : nullptr;
        });
        QTRY_COMPARE_WITH_TIMEOUT(m_smtp->receivedMessages().size(), before + 2, 30000);
        test::processOutbox().stop();
        QStringList recipients;
        for (qsizetype n = before; n < before + 2; ++n) {
            QFile envelope(m_smtp->messagesDir() + u'/' + QString::number(n + 1) + u".json"_s);
            QVERIFY(envelope.open(QIODevice::ReadOnly));
            QVERIFY(!MIMEParser::parse(m_smtp->receivedMessages().at(n)).headers.contains(u"bcc"_s));
            recipients.append(QJsonDocument::fromJson(envelope.readAll())
                                  .object()
                                  .value(u"recipients"_s)
                                  .toVariant()
                                  .toStringList()
                                  .join(u' '));
        }
        recipients.sort();
        QCOMPARE(recipients, (QStringList{u"ann@example.org"_s, u"carl@example.org dana@example.org"_s}));

        QCOMPARE(awaitTask(m_engine->saveDrafts(merge, rows, u"acct"_s)), 2);
        const QStringList drafts = awaitTask(DatabaseManager::shared().read([](DatabaseConnection &db) {
            QStringList lists;
            for (const Message &draft : records::fetchAll(db, RecordRequest<Message>{u"isDraft = 1"_s, {}, u"subject"_s, {}}))
                lists.append(draft.toAddresses.join(u' '));
            return lists;
        }));
        QCOMPARE(drafts, (QStringList{u"ann@example.org"_s, u"carl@example.org dana@example.org"_s}));
    }

    // A blocking health-information policy refuses the row that carries a
    // health card number; the others are still queued.
    void aRefusedRowOnlyLowersTheCount()
    {
        test::processOutbox().setPHIPAPolicyOverride(OutboxManager::PHIPAPolicy::block, u"acct"_s);
        QList<RecipientRow> rows = threeRows();
        rows[2][2].second = u"Health card: 1234 567 890 AB"_s;
        const int sent = awaitTask(m_engine->sendAll(merge, rows, u"acct"_s));
        QCOMPARE(sent, 1);
        QCOMPARE(count(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Outbox'"_s), 1);
        QCOMPARE(awaitTask(m_engine->sendAll(merge, {}, u"acct"_s)), 0);
    }

    // Drafts are stored one by one; the first failed insert ends the run,
    // keeping what went before. Saving twice stores everything twice.
    void draftsStopAtTheFirstFailure()
    {
        QCOMPARE(awaitTask(m_engine->saveDrafts(merge, threeRows(), u"acct"_s)), 2);
        QCOMPARE(awaitTask(m_engine->saveDrafts(merge, threeRows(), u"acct"_s)), 2);
        QCOMPARE(count(u"SELECT COUNT(*) FROM messages WHERE isDraft = 1 AND fromAddress = ''"_s), 4);
        QCOMPARE(count(u"SELECT COUNT(*) FROM messages WHERE isDraft = 1 AND subject = 'Hello Bob'"_s), 2);

        awaitTask(DatabaseManager::shared().write([](DatabaseConnection &db) {
            db.execute(u"DELETE FROM messages"_s, {});
            db.execute(u"CREATE TEMP TRIGGER second_draft_fails BEFORE INSERT ON messages "
                       "WHEN (SELECT COUNT(*) FROM messages) >= 1 BEGIN SELECT RAISE(ABORT, 'disk full'); END"_s,
                       {});
        }));
        bool failed = false;
        try {
            awaitTask(m_engine->saveDrafts(merge, threeRows(), u"acct"_s));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        QCOMPARE(count(u"SELECT COUNT(*) FROM messages"_s), 1);
        QCOMPARE(count(u"SELECT COUNT(*) FROM messages WHERE subject = 'Hello Ann'"_s), 1);
    }
};

ORVANE_TEST_CLASS(MailMergeEngineTests)
#include "MailMergeEngineTests.moc"
