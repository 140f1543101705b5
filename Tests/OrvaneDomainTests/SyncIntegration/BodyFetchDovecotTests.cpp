#include "DovecotProvider.h"
#include "LogRecorder.h"
#include "ProcessStores.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Accounts/MailProviderFactory.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Sync/BodyFetching.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneNetwork/IMAP/IMAPBodyFetchScheduler.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include <QTest>

using namespace orvane;
using namespace orvane::imap;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray withPdf(const QByteArray &messageID)
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Filed report\r\n"
           "Message-ID: <" + messageID + ">\r\nDate: Tue, 14 Nov 2023 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nThe report is attached.\r\n"
           "--b\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n";
}

QByteArray plain(int n)
{
    return "From: Bob <bob@example.org>\r\nTo: alice@example.org\r\nSubject: Plain " + QByteArray::number(n) +
           "\r\nMessage-ID: <plain" + QByteArray::number(n) + "@example.org>\r\nDate: Tue, 14 Nov 2023 09:00:00 +0100"
           "\r\n\r\nNothing attached.\r\n";
}

} // namespace

// Body fetching of mail outside the inbox against a real Dovecot, through
// the manager's sync pass and its history fetch.
class BodyFetchDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<AccountManager> m_manager;
    std::shared_ptr<IMAPProvider> m_provider;
    Account m_account;

    int doveadm(const QStringList &command, const QStringList &arguments)
    {
        return m_server.doveadm(command + QStringList{u"-u"_s, u"alice"_s} + arguments);
    }

    void sync() { awaitTask(m_manager->syncAccount(u"acct"_s), std::chrono::seconds(60)); }

    QString idOf(const QString &messageID)
    {
        return db->row(u"SELECT id FROM messages WHERE messageIDRfc5322 = ?"_s, {messageID})->text(u"id"_s);
    }

    qint64 bodyless() { return db->integer(u"SELECT COUNT(*) FROM messages WHERE bodyText IS NULL AND bodyHTML IS NULL"_s); }

    // Waits until no history fetch of the account runs.
    void historyFetchEnded() { QTRY_VERIFY_WITH_TIMEOUT(!m_manager->bodyFetchTasks().contains(u"acct"_s), 60000); }

protected:
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
    }

    void seed() override
    {
        for (const QString &mailbox : m_server.mailboxes(u"alice"_s)) {
            if (mailbox == u"INBOX"_s)
                doveadm({u"expunge"_s}, {u"mailbox"_s, mailbox, u"all"_s});
            else
                doveadm({u"mailbox"_s, u"delete"_s}, {u"-r"_s, mailbox});
        }
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {u"Projects"_s}), 0);
        KeychainManager::resetFallbackStorageForTesting();
        m_account = db->addAccount(u"acct"_s);
        orvane::logging::setDebugLoggingEnabled(true);
        m_manager = std::make_unique<AccountManager>(DatabaseManager::shared(), test::processRepository().changes());
        installSyncEngines(*m_manager);
        m_manager->replaceAccounts(QList<Account>{m_account});
        m_provider = dovecotProvider(m_server, u"acct"_s);
        awaitTask(m_provider->connect());
        m_manager->adoptProvider(u"acct"_s, m_provider);
    }

private Q_SLOTS:
    void cleanup()
    {
        // Stops the body fetches and the backfill; what they started ends
        // before the next case.
        awaitTask(m_manager->shutdown());
        QTRY_COMPARE_WITH_TIMEOUT(runningDetachedTasks(), 0, 120000);
        awaitTask(m_provider->disconnect());
        m_manager.reset();
        orvane::logging::setDebugLoggingEnabled(false);
    }

    // The history fetch stores the attachments of what it fetches, so a
    // message outside the inbox shows its file and downloads it.
    void mailOutsideTheInboxKeepsItsAttachments()
    {
        QVERIFY(m_server.deliver(u"alice"_s, u"Projects"_s, withPdf("filed@example.org")));
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plain(1)));
        sync();
        QTRY_COMPARE_WITH_TIMEOUT(bodyless(), 0, 60000);
        const QString filed = idOf(u"<filed@example.org>"_s);
        const Message row = db->stored(filed);
        QVERIFY(!row.isInbox);
        QVERIFY(row.hasAttachments);
        QCOMPARE(row.attachmentCount, 1);
        const std::vector<Row> attachments =
            db->rows(u"SELECT id, filename, remotePartID FROM attachments WHERE messageID = ?"_s, {filed});
        QCOMPARE(attachments.size(), size_t(1));
        QCOMPARE(attachments.front().text(u"filename"_s), u"report.pdf"_s);

        awaitTask(MailProviderFactory::setOverrideFactory([this](Account) -> orvane::Task<std::shared_ptr<MailProvider>> {
            co_return dovecotProvider(m_server, u"acct"_s);
        }));
        QByteArray data;
        try {
            data = awaitTask(test::processRepository().attachmentDownloads().fetchAttachmentData(
                filed, attachments.front().text(u"id"_s), m_account));
        } catch (...) {
        }
        awaitTask(MailProviderFactory::setOverrideFactory({}));
        QCOMPARE(data, QByteArray("%PDF-1.4\n"));
    }

    // Bodies stored before every fetch kept attachments (outside the inbox,
    // without them) are queued when the store is brought forward, fetched
    // once more after the account's history fetch and get their rows; the
    // check then ends for good, and what was stored since is never fetched
    // again.
    void storedBodiesGetTheirAttachmentRowsOnce()
    {
        QVERIFY(m_server.deliver(u"alice"_s, u"Projects"_s, withPdf("old@example.org")));
        QVERIFY(m_server.deliver(u"alice"_s, u"Projects"_s, plain(1)));
        sync();
        QTRY_COMPARE_WITH_TIMEOUT(bodyless(), 0, 60000);
        historyFetchEnded();
        // A store made afresh has nothing to check.
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachment_check_queue"_s), 0);
        // As an earlier version left them: no rows, no flag, queued when
        // the store was brought forward.
        db->execute(u"DELETE FROM attachments"_s);
        db->execute(u"UPDATE messages SET hasAttachments = 0, attachmentCount = 0"_s);
        db->execute(u"INSERT INTO attachment_check_queue (messageID, accountID) SELECT id, accountID FROM messages"_s);
        // Mail stored since is left alone.
        QVERIFY(m_server.deliver(u"alice"_s, u"Projects"_s, plain(2)));
        sync();
        QTRY_COMPARE_WITH_TIMEOUT(bodyless(), 0, 60000);

        LogRecorder log;
        BodyFetching::scheduleHistoryFetch(*m_manager, u"acct"_s);
        historyFetchEnded();
        const QString old = idOf(u"<old@example.org>"_s);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments WHERE messageID = ? AND filename = 'report.pdf'"_s, {old}),
                 1);
        QVERIFY(db->stored(old).hasAttachments);
        QCOMPARE(log.count(u"Attachment check for acct: 2 stored bodies fetched again, 2 stored"_s), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachment_check_queue"_s), 0);

        // Done: another history fetch checks nothing again.
        log.clear();
        BodyFetching::scheduleHistoryFetch(*m_manager, u"acct"_s);
        historyFetchEnded();
        QCOMPARE(log.count(u"Attachment check"_s), 0);
    }

    // A message kept with the mbox From line in front of its fields, as
    // some deliveries store it: its fields and its attachment are read.
    void aMessageWithItsMboxFromLineKeepsItsParts()
    {
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s,
                                 "From anna@example.org Tue Nov 14 10:00:00 2023\r\n" + withPdf("mbox@example.org")));
        sync();
        QTRY_COMPARE_WITH_TIMEOUT(bodyless(), 0, 60000);
        const QString id = db->row(u"SELECT id FROM messages"_s)->text(u"id"_s);
        const QByteArray source = awaitTask(m_provider->fetchMessageSource(u"INBOX"_s, *db->stored(id).providerUID));
        QVERIFY2(source.startsWith("From anna@example.org "), source.left(80).constData());
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments WHERE messageID = ? AND filename = 'report.pdf'"_s, {id}),
                 1);
        QCOMPARE(db->stored(id).bodyText, std::optional(u"The report is attached."_s));
    }

    // A message that moves between the read of its place and its fetch (our
    // own archive reaching the server, or another client filing it) is
    // fetched where it went, in the same pass: the server has nothing left
    // at the old UID, and the body, and a rule's forward waiting for it,
    // would wait for the next sync.
    void aMessageMovedWhileFetchedIsFetchedWhereItWent_data()
    {
        QTest::addColumn<bool>("history");
        QTest::newRow("the history fetch") << true;
        QTest::newRow("the inbox pass") << false;
    }
    void aMessageMovedWhileFetchedIsFetchedWhereItWent()
    {
        QFETCH(bool, history);
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plain(1)));
        const QStringList inInbox = m_server.uids(u"alice"_s, u"INBOX"_s);
        QCOMPARE(inInbox.size(), 1);
        Message message = makeMessage(u"moving"_s, u"acct"_s);
        message.folderPath = u"INBOX"_s;
        message.providerUID = inInbox.first();
        message.messageIDRfc5322 = u"<plain1@example.org>"_s;
        db->insertAll({message});

        // Every connection of the account lent out: the fetch has read where
        // the message is and waits for one.
        imap::IMAPBodyFetchScheduler &scheduler = m_manager->bodyFetchScheduler();
        QList<imap::IMAPBodyFetchScheduler::Lease> held;
        for (qint64 n = 0; n < scheduler.config().connectionsPerAccount; ++n)
            held.append(awaitTask(scheduler.acquire(u"acct"_s)));
        orvane::Task<int> fetch = history
            ? BodyFetching::fetchMissingBodiesHistory(*m_manager, u"acct"_s, {message.id})
            : BodyFetching::fetchMissingBodies(*m_manager, u"acct"_s, {message.id});
        QTRY_COMPARE_WITH_TIMEOUT(scheduler.waiterCount(), qsizetype(1), 60000);

        QCOMPARE(doveadm({u"move"_s}, {u"Projects"_s, u"mailbox"_s, u"INBOX"_s, u"all"_s}), 0);
        const QStringList inProjects = m_server.uids(u"alice"_s, u"Projects"_s);
        QCOMPARE(inProjects.size(), 1);
        db->execute(u"UPDATE messages SET folderPath = 'Projects', providerUID = ? WHERE id = ?"_s,
                    {inProjects.first(), message.id});
        for (const auto &lease : std::as_const(held))
            scheduler.release(lease);

        QCOMPARE(awaitTask(std::move(fetch), std::chrono::seconds(60)), 1);
        QCOMPARE(bodyless(), 0);
        QCOMPARE(db->stored(message.id).bodyText, u"Nothing attached.\r\n"_s);
    }

    // A folder gone from the server while its mail waits for bodies fails
    // the whole run at once: one line for all its messages, not one each.
    void aFolderGoneFromTheServerCostsOneLine()
    {
        QList<Message> rows;
        for (int n = 1; n <= 30; ++n) {
            Message message = makeMessage(u"gone-%1"_s.arg(n), u"acct"_s);
            message.folderPath = u"Gone"_s;
            message.providerUID = QString::number(n);
            message.isInbox = false;
            rows.append(message);
        }
        db->insertAll(rows);
        QStringList ids;
        for (const Message &message : rows)
            ids.append(message.id);
        LogRecorder log;
        QCOMPARE(awaitTask(BodyFetching::fetchMissingBodiesHistory(*m_manager, u"acct"_s, ids), std::chrono::seconds(60)), 0);
        QCOMPARE(log.count(u"History body fetch failed for "_s), 1);
        QCOMPARE(log.count(u"History body fetch failed for 30 messages in Gone: "_s, QtCriticalMsg), 1);
        QCOMPARE(bodyless(), 30);
    }
};

ORVANE_TEST_CLASS(BodyFetchDovecotTests)
#include "BodyFetchDovecotTests.moc"
