#include "AccountHooks.h"
#include "DovecotProvider.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "ProcessStores.h"

#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Scheduling/BackfillCoordinator.h"
#include "OrvaneDomain/Accounts/MailProviderFactory.h"
#include "OrvaneDomain/Propagation/ServerPropagation.h"
#include "OrvaneDomain/Repository/FolderCopies.h"
#include "OrvaneDomain/Sync/BodyFetching.h"
#include "OrvaneDomain/Sync/DeltaSyncPass.h"
#include "OrvaneDomain/Sync/SyncEngines.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainChanges.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/MIME/MIMEParser.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::imap;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray plainMessage(int n)
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Message " + QByteArray::number(n) +
           "\r\nMessage-ID: <sync" + QByteArray::number(n) + "@example.org>\r\nDate: Tue, 14 Nov 2023 09:" +
           QByteArray::number(10 + n).rightJustified(2, '0') + ":00 +0100\r\n\r\nHello Alice, this is message " +
           QByteArray::number(n) + " of the mailbox.\r\n";
}

QByteArray olderMessage(int n)
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Old " + QByteArray::number(n) +
           "\r\nMessage-ID: <old" + QByteArray::number(n) + "@example.org>\r\nDate: Mon, 02 Jan 2023 10:00:00 +0100"
           "\r\n\r\nAn older message.\r\n";
}

// A message with its own subject and Message-ID, sent at minute `minute`.
QByteArray namedMessage(const QByteArray &subject, const QByteArray &messageID, int minute)
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: " + subject + "\r\nMessage-ID: "
           + messageID + "\r\nDate: Tue, 14 Nov 2023 10:" + QByteArray::number(minute).rightJustified(2, '0')
           + ":00 +0100\r\n\r\n" + subject + ", the text.\r\n";
}

QByteArray twoAttachments()
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Two files\r\n"
           "Message-ID: <files@example.org>\r\nDate: Tue, 14 Nov 2023 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nTwo files attached.\r\n"
           "--b\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n"
           "--b\r\nContent-Type: text/csv; name=\"b.csv\"\r\nContent-Disposition: attachment; filename=\"b.csv\"\r\n\r\n"
           "x,y\r\n1,2\r\n"
           "--b--\r\n";
}

// A message with one text part and `count` small attachments, the last
// named "last.bin".
QByteArray manyAttachments(int count)
{
    QByteArray message = "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Many files\r\n"
                         "Message-ID: <many@example.org>\r\nDate: Tue, 14 Nov 2023 10:00:00 +0100\r\n"
                         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                         "--m\r\nContent-Type: text/plain\r\n\r\nMany files.\r\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray name = i == count - 1 ? "last.bin" : "f" + QByteArray::number(i) + ".bin";
        message += "--m\r\nContent-Type: application/octet-stream; name=\"" + name + "\"\r\n\r\nbytes of " + name
                   + "\r\n";
    }
    return message + "--m--\r\n";
}

// A connection that runs a test's step right after each SELECT it makes.
class SelectHookConnection : public IMAPConnection {
public:
    using IMAPConnection::IMAPConnection;
    std::function<void(const QString &)> afterSelect;

    orvane::Task<FolderStatus> selectFolder(QString name) override
    {
        FolderStatus status = co_await IMAPConnection::selectFolder(name);
        if (afterSelect)
            afterSelect(name);
        co_return status;
    }
};

} // namespace

// A password IMAP account against a real Dovecot, through the manager's sync
// pass and body fetches: the mailbox lands in the encrypted database and
// stays in step with changes made on the server.
class AccountSyncDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<AccountManager> m_manager;
    std::shared_ptr<IMAPProvider> m_provider;
    Account m_account;

    int doveadm(const QStringList &command, const QStringList &arguments, QByteArray *output = nullptr)
    {
        return m_server.doveadm(command + QStringList{u"-u"_s, u"alice"_s} + arguments, {}, output);
    }

    qint64 rows() { return db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'acct'"_s); }

    // One field of every message of `mailbox` on the server, in UID order.
    QStringList serverField(const QString &mailbox, const QString &field)
    {
        QByteArray output;
        doveadm({u"fetch"_s}, {field, u"mailbox"_s, mailbox, u"all"_s}, &output);
        QStringList found;
        const QString prefix = field + u':';
        for (const QString &line : QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts)) {
            if (line.startsWith(prefix))
                found.append(line.mid(prefix.size()).trimmed());
        }
        return found;
    }
    QStringList uids(const QString &mailbox) { return serverField(mailbox, u"uid"_s); }
    QStringList subjects(const QString &mailbox) { return serverField(mailbox, u"hdr.subject"_s); }

    // The account's rows of `folder`: subject, UID.
    QMap<QString, QString> rowsIn(const QString &folder)
    {
        QMap<QString, QString> found;
        for (const Row &row : db->rows(u"SELECT subject, providerUID FROM messages WHERE accountID = 'acct' "
                                       u"AND folderPath = ?"_s,
                                       {folder}))
            found.insert(row.text(u"subject"_s), row.optionalText(u"providerUID"_s).value_or(QString()));
        return found;
    }

    // The one row of the account with this subject.
    Message titled(const QString &subject)
    {
        const std::vector<Row> found =
            db->rows(u"SELECT id FROM messages WHERE accountID = 'acct' AND subject = ?"_s, {subject});
        return found.size() == 1 ? db->stored(found.front().text(u"id"_s)) : Message();
    }

    void expungeAll(const QString &mailbox)
    {
        QCOMPARE(doveadm({u"expunge"_s}, {u"mailbox"_s, mailbox, u"all"_s}), 0);
    }

    // The one row the account holds for a Message-ID.
    Message only(const QString &messageID)
    {
        const std::vector<Row> found =
            db->rows(u"SELECT id FROM messages WHERE accountID = 'acct' AND messageIDRfc5322 = ?"_s, {messageID});
        return found.size() == 1 ? db->stored(found.front().text(u"id"_s)) : Message();
    }

    void sync() { awaitTask(m_manager->syncAccount(u"acct"_s), std::chrono::seconds(60)); }

protected:
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
    }

    void seed() override
    {
        // Each test starts from an empty INBOX and no other folder.
        for (const QString &mailbox : m_server.mailboxes(u"alice"_s)) {
            if (mailbox == u"INBOX"_s)
                doveadm({u"expunge"_s}, {u"mailbox"_s, mailbox, u"all"_s});
            else
                doveadm({u"mailbox"_s, u"delete"_s}, {u"-r"_s, mailbox});
        }
        KeychainManager::resetFallbackStorageForTesting();
        m_account = db->addAccount(u"acct"_s);
        seedManager();
    }

    // A manager and a connected engine for the account, as at a start.
    void seedManager()
    {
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
        if (m_manager->coordinatorTask().has_value())
            m_manager->coordinatorTask().value().cancel();
        for (const AccountTaskHandle &task : m_manager->bodyFetchTasks())
            task.cancel();
        for (const AccountTaskHandle &task : m_manager->backfillTasks())
            task.cancel();
        QTRY_VERIFY(!m_manager->coordinatorTask().has_value() && m_manager->bodyFetchTasks().isEmpty());
        for (const AccountTaskHandle &task : m_manager->backfillTasks())
            QTRY_VERIFY(task.isFinished());
        // A delayed list refresh ends by refreshing; once none is waiting and
        // the last refresh is an interval old, no refresh task is left asleep.
        const auto clock = m_manager->clock();
        QTRY_VERIFY(m_manager->pendingUIRefreshTasks().isEmpty()
                    && clock->now() - m_manager->lastUIRefreshAt().value(u"acct"_s)
                           > std::chrono::nanoseconds(AccountManager::uiRefreshIntervalNanos));
        awaitTask(m_provider->disconnect());
        m_manager.reset();
        orvane::logging::setDebugLoggingEnabled(false);
    }

    void mailboxArrivesAndFollowsTheServer()
    {
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {u"Archive"_s}), 0);
        for (int n = 1; n <= 29; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(n)));
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, twoAttachments()));

        LogRecorder log;
        sync();
        QCOMPARE(rows(), 30);
        QCOMPARE(db->integer(u"SELECT COUNT(DISTINCT messageIDRfc5322) FROM messages"_s), 30);
        QCOMPARE(log.count(u"Sync OK [acct] acct@example.org: 30 new, 0 updated, 0 deleted"_s), 1);

        // Bodies arrive in the background, and reading them marks nothing
        // read on the server.
        QTRY_COMPARE_WITH_TIMEOUT(
            db->integer(u"SELECT COUNT(*) FROM messages WHERE bodyText IS NULL AND bodyHTML IS NULL"_s), 0, 30000);
        QByteArray flags;
        doveadm({u"fetch"_s}, {u"flags"_s, u"mailbox"_s, u"INBOX"_s, u"all"_s}, &flags);
        QVERIFY2(!flags.contains("\\Seen"), flags.constData());
        const QString files = db->row(u"SELECT id FROM messages WHERE messageIDRfc5322 = '<files@example.org>'"_s)
                                  ->text(u"id"_s);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments WHERE messageID = ?"_s, {files}), 2);

        // Downloaded through the repository on an engine of its own, made by
        // the provider factory, by the message's folder and UID (another
        // folder is open meanwhile).
        awaitTask(MailProviderFactory::setOverrideFactory([this](Account) -> orvane::Task<std::shared_ptr<MailProvider>> {
            co_return dovecotProvider(m_server, u"acct"_s);
        }));
        const QString pdf =
            db->row(u"SELECT id FROM attachments WHERE messageID = ? AND filename = 'a.pdf'"_s, {files})->text(u"id"_s);
        QCOMPARE(awaitTask(test::processRepository().attachmentDownloads().fetchAttachmentData(files, pdf, m_account)),
                 QByteArray("%PDF-1.4\n"));
        awaitTask(MailProviderFactory::setOverrideFactory({}));

        // Opened again after the body went: the refetch adds no attachment row.
        db->execute(u"UPDATE messages SET bodyText = NULL, bodyHTML = NULL WHERE id = ?"_s, {files});
        QCOMPARE(awaitTask(BodyFetching::fetchBodyOnDemand(*m_manager, files, u"acct"_s)), std::nullopt);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments WHERE messageID = ?"_s, {files}), 2);
        QVERIFY(db->stored(files).bodyText->contains(u"Two files attached."_s));

        // Deleted on the server: the row and its attachments go.
        const QString filesUID = *db->stored(files).providerUID;
        QCOMPARE(doveadm({u"expunge"_s}, {u"mailbox"_s, u"INBOX"_s, u"uid"_s, filesUID}), 0);
        // Moved on the server: the row follows it.
        const Message first = db->stored(
            db->row(u"SELECT id FROM messages WHERE messageIDRfc5322 = '<sync1@example.org>'"_s)->text(u"id"_s));
        QCOMPARE(doveadm({u"move"_s}, {u"Archive"_s, u"mailbox"_s, u"INBOX"_s, u"uid"_s, *first.providerUID}), 0);
        log.clear();
        sync();
        QCOMPARE(log.count(u"Expunge: removed 1 message(s) across all folders deleted on server [acct]"_s), 1);
        QCOMPARE(rows(), 29);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM attachments"_s), 0);
        const Message moved = db->stored(first.id);
        QCOMPARE(moved.folderPath, std::optional<QString>(u"Archive"_s));
        QVERIFY(!moved.isInbox);
        QVERIFY(moved.bodyText);

        // A token with nothing stored behind it starts afresh.
        db->execute(u"DELETE FROM messages"_s);
        log.clear();
        sync();
        QCOMPARE(log.count(u"Sync token exists but 0 messages for acct@example.org"_s), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'INBOX'"_s), 28);
    }

    // Every attachment the list shows downloads as it was sent: an empty
    // one as an empty file, the one part of a message that is nothing but
    // that file, and the entity offered whole for the parts past the
    // parser's budget.
    void attachmentsDownloadAsSent_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QByteArray>("expected"); // empty with `fromBodyOn` set: the body from that text on
        QTest::addColumn<QByteArray>("fromBodyOn");
        const QByteArray head = "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\n"
                                "Date: Tue, 14 Nov 2023 10:00:00 +0100\r\nMIME-Version: 1.0\r\n";
        QTest::newRow("empty attachment")
            << head + "Subject: Empty file\r\nMessage-ID: <empty@example.org>\r\n"
                      "Content-Type: multipart/mixed; boundary=\"e\"\r\n\r\n"
                      "--e\r\nContent-Type: text/plain\r\n\r\nAn empty file.\r\n"
                      "--e\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
                      "Content-Disposition: attachment; filename=\"empty.bin\"\r\n\r\n\r\n--e--\r\n"
            << u"empty.bin"_s << QByteArray() << QByteArray();
        QTest::newRow("message that is one attachment")
            << head + "Subject: Just a file\r\nMessage-ID: <single@example.org>\r\n"
                      "Content-Type: application/zip\r\nContent-Transfer-Encoding: base64\r\n"
                      "Content-Disposition: attachment; filename=\"archive.zip\"\r\n\r\nUEsDBBQAAAAIAA==\r\n"
            << u"archive.zip"_s << QByteArray::fromBase64("UEsDBBQAAAAIAA==") << QByteArray();
        QTest::newRow("message that is one forwarded message")
            << head + "Subject: Fwd\r\nMessage-ID: <fwd@example.org>\r\nContent-Type: message/rfc822\r\n"
                      "Content-Disposition: attachment; filename=\"inner.eml\"\r\n\r\n"
                      "Subject: Inner\r\nFrom: b@example.org\r\n\r\nInner text.\r\n"
            << u"inner.eml"_s << QByteArray("Subject: Inner\r\nFrom: b@example.org\r\n\r\nInner text.\r\n")
            << QByteArray();
        QTest::newRow("parts past the budget")
            << manyAttachments(MIMEParser::maxParts + 100) << u"message.txt"_s << QByteArray() << QByteArray("--m\r\n");
    }

    void attachmentsDownloadAsSent()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, filename);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, fromBodyOn);
        if (!fromBodyOn.isEmpty())
            expected = message.mid(message.indexOf("\r\n\r\n" + fromBodyOn) + 4);
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, message));
        sync();
        QTRY_COMPARE_WITH_TIMEOUT(
            db->integer(u"SELECT COUNT(*) FROM messages WHERE bodyText IS NULL AND bodyHTML IS NULL"_s), 0, 30000);
        const std::vector<Row> found = db->rows(u"SELECT messageID, id FROM attachments WHERE filename = ?"_s, {filename});
        QCOMPARE(found.size(), size_t(1));
        awaitTask(MailProviderFactory::setOverrideFactory([this](Account) -> orvane::Task<std::shared_ptr<MailProvider>> {
            co_return dovecotProvider(m_server, u"acct"_s);
        }));
        QByteArray data;
        std::exception_ptr failure;
        try {
            data = awaitTask(test::processRepository().attachmentDownloads().fetchAttachmentData(
                found.front().text(u"messageID"_s), found.front().text(u"id"_s), m_account));
        } catch (...) {
            failure = std::current_exception();
        }
        awaitTask(MailProviderFactory::setOverrideFactory({}));
        QVERIFY2(!failure, qPrintable(failure ? errorDescription(failure) : QString()));
        QCOMPARE(data, expected);
        if (!fromBodyOn.isEmpty())
            QVERIFY(data.contains("bytes of last.bin"));
    }

    // A folder larger than the first pass fetches: the pass stores the
    // newest, and the backfill it starts brings in the rest.
    void olderMailArrivesAfterTheFirstPass()
    {
        DeltaSyncPass::installBackfillCoordinator(*m_manager);
        const int total = int(IMAPProvider::otherFolderInitialCap) + 5;
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {u"Old"_s}), 0);
        for (int n = 1; n <= total; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"Old"_s, olderMessage(n)));
        const auto inOld = [this] { return db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Old'"_s); };

        sync();
        QVERIFY(inOld() >= IMAPProvider::otherFolderInitialCap);
        QTRY_COMPARE_WITH_TIMEOUT(inOld(), total, 60000);
        QCOMPARE(db->integer(u"SELECT COUNT(DISTINCT messageIDRfc5322) FROM messages WHERE folderPath = 'Old'"_s), total);
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->backfillTasks().isEmpty(), 30000);
    }

    // A message whose body the server never gives (its UID names nothing
    // there any more) is set aside after its attempts: the inbox then
    // counts as complete and the history fetch fills in the other folders.
    // Its row keeps no body.
    void aBodyThatNeverArrivesDoesNotBlockTheRest()
    {
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {u"Kept"_s}), 0);
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(40)));
        QVERIFY(m_server.deliver(u"alice"_s, u"Kept"_s, olderMessage(900)));
        sync();
        QTRY_VERIFY_WITH_TIMEOUT(!m_manager->coordinatorTask().has_value(), 30000);
        Message ghost = makeMessage(u"ghost"_s, u"acct"_s);
        ghost.isInbox = true;
        ghost.folderPath = u"INBOX"_s;
        ghost.providerUID = u"999999"_s;
        db->insert(ghost);
        const auto bodyless = [this](bool inbox) {
            return db->integer(
                u"SELECT COUNT(*) FROM messages WHERE isInbox = ? AND bodyText IS NULL AND bodyHTML IS NULL"_s,
                {inbox ? 1 : 0});
        };

        LogRecorder log;
        for (int run = 1; run <= BodyFetching::fetchAttemptLimit + 1; ++run) {
            BodyFetching::triggerCoordinatedBodyFetch(*m_manager);
            QTRY_VERIFY_WITH_TIMEOUT(!m_manager->coordinatorTask().has_value(), 30000);
        }
        QCOMPARE(log.count(u"Background body fetch failed for ghost: "_s), BodyFetching::fetchAttemptLimit);
        QCOMPARE(log.count(u"Body of ghost failed 3 times; set aside until "_s, QtWarningMsg), 1);
        QTRY_COMPARE_WITH_TIMEOUT(bodyless(false), 0, 60000);
        QCOMPARE(bodyless(true), 1);
        QVERIFY(!db->stored(u"ghost"_s).bodyText && !db->stored(u"ghost"_s).bodyHTML);
        const QString kept = db->row(u"SELECT id FROM messages WHERE messageIDRfc5322 = '<old900@example.org>'"_s)
                                 ->text(u"id"_s);
        QVERIFY(db->stored(kept).bodyText->contains(u"An older message."_s));
    }

    // A message that leaves INBOX for another folder, by a copy and a
    // deletion or by a move: the row stays, now naming the copy, and keeps
    // what was stored for it, whether or not the account had synced that
    // folder before (a folder created on the server since the last pass is
    // read in the pass that finds the message gone).
    void aMessageThatChangesFolderKeepsItsRow_data()
    {
        QTest::addColumn<bool>("folderKnown"); // the folder is there at the first pass
        QTest::addColumn<bool>("move");        // UID MOVE rather than copy, then expunge
        QTest::addColumn<bool>("passBetween"); // a pass sees both copies before the deletion
        QTest::newRow("known folder, copied, then deleted") << true << false << true;
        QTest::newRow("known folder, moved") << true << true << false;
        QTest::newRow("new folder, copied and deleted") << false << false << false;
        QTest::newRow("new folder, moved") << false << true << false;
        QTest::newRow("new folder, copied, then deleted") << false << false << true;
    }
    void aMessageThatChangesFolderKeepsItsRow()
    {
        QFETCH(bool, folderKnown);
        QFETCH(bool, move);
        QFETCH(bool, passBetween);
        if (folderKnown)
            QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {u"Work"_s}), 0);
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(1)));
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(2)));
        sync();
        QTRY_VERIFY_WITH_TIMEOUT(only(u"<sync1@example.org>"_s).bodyText, 30000);
        db->execute(u"UPDATE messages SET isPinned = 1, labels = '[\"INBOX\",\"Mine\"]' "
                    u"WHERE messageIDRfc5322 = '<sync1@example.org>'"_s);
        const Message before = only(u"<sync1@example.org>"_s);
        QCOMPARE(before.folderPath, std::optional<QString>(u"INBOX"_s));

        if (!folderKnown)
            QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {u"Work"_s}), 0);
        const QString uid = *before.providerUID;
        if (move) {
            QCOMPARE(doveadm({u"move"_s}, {u"Work"_s, u"mailbox"_s, u"INBOX"_s, u"uid"_s, uid}), 0);
        } else {
            QCOMPARE(doveadm({u"copy"_s}, {u"Work"_s, u"mailbox"_s, u"INBOX"_s, u"uid"_s, uid}), 0);
            if (passBetween) {
                sync();
                QCOMPARE(rows(), 2);
            }
            QCOMPARE(doveadm({u"expunge"_s}, {u"mailbox"_s, u"INBOX"_s, u"uid"_s, uid}), 0);
        }
        LogRecorder log;
        sync();

        QCOMPARE(log.count(u"Expunge: removed"_s), 0);
        QCOMPARE(log.count(u"Expunge: kept 1 message(s) moved to another folder on server [acct]"_s), 1);
        QCOMPARE(rows(), 2);
        const Message after = only(u"<sync1@example.org>"_s);
        QCOMPARE(after.id, before.id);
        QCOMPARE(after.folderPath, std::optional<QString>(u"Work"_s));
        QCOMPARE(after.providerUID, std::optional<QString>(uids(u"Work"_s).value(0)));
        QVERIFY(!after.isInbox);
        QVERIFY(after.isPinned);
        QVERIFY(after.labels.contains(u"Mine"_s));
        QVERIFY(!after.labels.contains(u"INBOX"_s));
        QCOMPARE(after.bodyText, before.bodyText);
        // A new folder's mail comes in as mail that was already there.
        if (!folderKnown)
            QCOMPARE(log.count(u"Sync OK [acct] acct@example.org: 0 new"_s), 1);
    }

    // Mail sent to oneself lies in INBOX and in Sent under one Message-ID:
    // one row, which lasts while either copy does.
    void mailInInboxAndSentLastsUntilBothCopiesGo_data()
    {
        QTest::addColumn<QList<QStringList>>("deletions"); // one list of folders per pass
        QTest::addColumn<QString>("remaining");            // the row's folder after them, or empty: no row
        QTest::newRow("INBOX copy deleted") << QList<QStringList>{{u"INBOX"_s}} << u"Sent"_s;
        QTest::newRow("Sent copy deleted") << QList<QStringList>{{u"Sent"_s}} << u"INBOX"_s;
        QTest::newRow("both at once") << QList<QStringList>{{u"INBOX"_s, u"Sent"_s}} << QString();
        QTest::newRow("Sent, then INBOX") << QList<QStringList>{{u"Sent"_s}, {u"INBOX"_s}} << QString();
        QTest::newRow("INBOX, then Sent") << QList<QStringList>{{u"INBOX"_s}, {u"Sent"_s}} << QString();
    }
    void mailInInboxAndSentLastsUntilBothCopiesGo()
    {
        QFETCH(QList<QStringList>, deletions);
        QFETCH(QString, remaining);
        doveadm({u"mailbox"_s, u"create"_s}, {u"Sent"_s});
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(2)));
        QVERIFY(m_server.deliver(u"alice"_s, u"Sent"_s, plainMessage(2)));
        sync();
        QCOMPARE(rows(), 1);

        for (const QStringList &pass : deletions) {
            for (const QString &folder : pass)
                expungeAll(folder);
            sync();
        }
        if (remaining.isEmpty()) {
            QCOMPARE(rows(), 0);
            return;
        }
        QCOMPARE(rows(), 1);
        const Message row = only(u"<sync2@example.org>"_s);
        QCOMPARE(row.folderPath, std::optional<QString>(remaining));
        QCOMPARE(row.providerUID, std::optional<QString>(uids(remaining).value(0)));
        QCOMPARE(row.isInbox, remaining == u"INBOX"_s);
    }

    // A folder deleted on the server: its rows go with it, except one whose
    // message also lies in another folder, which now names that copy; the
    // token forgets the folder, and so does a later pass after a restart.
    void deletedFolderTakesItsRows()
    {
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {u"Gone"_s}), 0);
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {u"Kept"_s}), 0);
        for (int n = 1; n <= 3; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"Gone"_s, plainMessage(n)));
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(4)));
        sync();
        QCOMPARE(rows(), 4);
        const Message first = only(u"<sync1@example.org>"_s);
        QCOMPARE(first.folderPath, std::optional<QString>(u"Gone"_s));
        QCOMPARE(doveadm({u"copy"_s}, {u"Kept"_s, u"mailbox"_s, u"Gone"_s, u"uid"_s, *first.providerUID}), 0);
        sync();
        QCOMPARE(rows(), 4);

        QCOMPARE(doveadm({u"mailbox"_s, u"delete"_s}, {u"-r"_s, u"Gone"_s}), 0);
        LogRecorder log;
        sync();
        QCOMPARE(log.count(u"Expunge: removed 2 message(s)"_s), 1);
        QCOMPARE(rows(), 2);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Gone'"_s), 0);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM message_locations WHERE folderPath = 'Gone'"_s), 0);
        const Message kept = only(u"<sync1@example.org>"_s);
        QCOMPARE(kept.id, first.id);
        QCOMPARE(kept.folderPath, std::optional<QString>(u"Kept"_s));
        const auto tokenFolders = [this] {
            awaitTask(m_manager->writeHeldBackSyncTokens());
            const std::optional<SyncToken> token = awaitTask(m_manager->loadSyncToken(u"acct"_s));
            const DecodedSyncToken decoded = IMAPProvider::decodeToken(token ? token->value : QString());
            return decoded.uidCursors.value_or(UIDCursorMap{}).keys();
        };
        QVERIFY2(!tokenFolders().contains(u"Gone"_s), qPrintable(tokenFolders().join(u',')));
        QVERIFY(tokenFolders().contains(u"Kept"_s));

        // A restart: a new manager reads the stored token.
        cleanup();
        seedManager();
        sync();
        QCOMPARE(rows(), 2);
        QVERIFY(!tokenFolders().contains(u"Gone"_s));
    }

    // A folder deleted on the server while the backfill has it selected
    // (Dovecot then ends that connection): the round goes on with the
    // folder after it.
    void backfillOutlivesAFolderDeletedWhileSelected()
    {
        const QString gone = u"A-Gone"_s;
        const QString other = u"B-Kept"_s;
        const int total = int(IMAPProvider::otherFolderInitialCap) + 5;
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {other}), 0);
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {gone}), 0);
        for (int n = 1; n <= total; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, other, olderMessage(n)));
        QCOMPARE(doveadm({u"copy"_s}, {gone, u"mailbox"_s, other, u"all"_s}), 0);
        const auto inOther = [&] {
            return db->integer(u"SELECT COUNT(*) FROM message_locations WHERE folderPath = ?"_s, {other});
        };
        sync();
        QVERIFY(inOther() < total);

        // The folder goes right after the backfill's SELECT of it.
        auto deleteOnSelect = std::make_shared<QString>(gone);
        m_provider->setConnectionFactory([this, deleteOnSelect](QString host, quint16 port, ConnectionSecurity security) {
            auto connection = std::make_shared<SelectHookConnection>(host, port, security);
            connection->afterSelect = [this, deleteOnSelect](const QString &name) {
                if (name == *deleteOnSelect && std::exchange(*deleteOnSelect, QString()) == name)
                    QCOMPARE(doveadm({u"mailbox"_s, u"delete"_s}, {u"-r"_s, name}), 0);
            };
            return connection;
        });
        awaitTask(m_provider->connect());
        LogRecorder log;
        DeltaSyncPass::installBackfillCoordinator(*m_manager);
        awaitTask(m_manager->backfillCoordinator()->startBackground(u"acct"_s));
        QTRY_COMPARE_WITH_TIMEOUT(inOther(), total, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->backfillTasks().isEmpty(), 30000);
        QVERIFY(deleteOnSelect->isEmpty());
        QCOMPARE(log.count(u"Backfill failed"_s), 0);
        QCOMPARE(log.count(u"Folder %1 is gone from the server; it leaves the backfill"_s.arg(gone)), 1);
    }

    // The server's own count of `mailbox` (STATUS MESSAGES).
    qint64 serverCount(const QString &mailbox)
    {
        QByteArray output;
        doveadm({u"mailbox"_s, u"status"_s}, {u"messages"_s, mailbox}, &output);
        const QString text = QString::fromUtf8(output);
        const qsizetype at = text.indexOf(u"messages="_s);
        return at < 0 ? -1 : text.mid(at + 9).section(u' ', 0, 0).trimmed().toLongLong();
    }

    // What the list and the sidebar show for a folder of the account, or for
    // All Inboxes: the page's length and the count, which must agree.
    qint64 shownCount(const ViewSelection &view)
    {
        MessageStore &messages = test::processRepository().messages();
        const QList<Account> accounts{m_account};
        const qint64 count = awaitTask(messages.countMessagesForFolderPath(view, accounts));
        const qsizetype listed = awaitTask(messages.fetchMessagesForFolderPath(view, accounts)).size();
        return count == listed ? count : -1;
    }

    // Messages copied from INBOX into two more folders (one into both, one
    // found in another folder first): every folder lists and counts what the
    // server holds there, All Inboxes too, with one row per message, and
    // still after the copy in one folder goes.
    void aMessageInSeveralFoldersShowsInEach()
    {
        const QString work = u"Work"_s;
        const QString archive = u"Archive.2019"_s;
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {work}), 0);
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {archive}), 0);
        for (int n = 1; n <= 6; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(n)));
        QVERIFY(m_server.deliver(u"alice"_s, work, plainMessage(7)));
        const QStringList inbox = uids(u"INBOX"_s);
        const auto copy = [&](const QString &from, const QString &uid, const QString &to) {
            QCOMPARE(doveadm({u"copy"_s}, {to, u"mailbox"_s, from, u"uid"_s, uid}), 0);
        };
        for (int n = 0; n < 3; ++n)
            copy(u"INBOX"_s, inbox.at(n), work);
        copy(u"INBOX"_s, inbox.at(2), archive);
        copy(u"INBOX"_s, inbox.at(3), archive);
        // Message 7 lies in Work first and only then in INBOX too.
        copy(work, uids(work).first(), u"INBOX"_s);

        const auto expectServerCounts = [&] {
            for (const QString &folder : {u"INBOX"_s, work, archive})
                QCOMPARE(shownCount(ViewSelection::accountFolder(u"acct"_s, folder)), serverCount(folder));
            QCOMPARE(shownCount(ViewSelection::unified(ViewSelection::Unified::inboxes)), serverCount(u"INBOX"_s));
        };
        sync();
        QCOMPARE(serverCount(u"INBOX"_s), 7);
        QCOMPARE(serverCount(work), 4);
        QCOMPARE(rows(), 7);
        expectServerCounts();
        // All Mail lists each message once.
        QCOMPARE(shownCount(ViewSelection::accountFolder(u"acct"_s, u"All Mail"_s)), 7);
        sync();
        expectServerCounts();

        // The copy in Work of message 3 (also in INBOX and the archive) goes,
        // and so does the INBOX copy of message 7.
        const QStringList workUIDs = uids(work);
        QCOMPARE(doveadm({u"expunge"_s}, {u"mailbox"_s, work, u"uid"_s, workUIDs.at(3)}), 0);
        QCOMPARE(doveadm({u"expunge"_s}, {u"mailbox"_s, u"INBOX"_s, u"uid"_s, uids(u"INBOX"_s).last()}), 0);
        sync();
        QCOMPARE(serverCount(work), 3);
        QCOMPARE(rows(), 7);
        expectServerCounts();
        QVERIFY(!only(u"<sync7@example.org>"_s).isInbox);
    }

    // The same message put into one folder twice (two UIDs, one Message-ID),
    // beside a copy in another folder: each folder lists and counts what the
    // server holds there, All Inboxes too; when either copy in the folder
    // goes, the other stays listed there, and the message keeps its row
    // and the user's markers.
    void twoCopiesInOneFolderShowAsTwo_data()
    {
        QTest::addColumn<int>("goingFirst"); // which INBOX copy of the message goes first
        QTest::newRow("the first copy goes") << 0;
        QTest::newRow("the second copy goes") << 1;
    }
    void twoCopiesInOneFolderShowAsTwo()
    {
        QFETCH(int, goingFirst);
        const QString work = u"Work"_s;
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {work}), 0);
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(1)));
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(2)));
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(1)));
        QCOMPARE(doveadm({u"copy"_s}, {work, u"mailbox"_s, u"INBOX"_s, u"uid"_s, uids(u"INBOX"_s).first()}), 0);
        QStringList twice = uids(u"INBOX"_s);
        twice.removeAt(1);

        const auto expectServerCounts = [&] {
            for (const QString &folder : {u"INBOX"_s, work})
                QCOMPARE(shownCount(ViewSelection::accountFolder(u"acct"_s, folder)), serverCount(folder));
            QCOMPARE(shownCount(ViewSelection::unified(ViewSelection::Unified::inboxes)), serverCount(u"INBOX"_s));
        };
        sync();
        QCOMPARE(serverCount(u"INBOX"_s), 3);
        expectServerCounts();
        sync();
        expectServerCounts();
        const qint64 before = rows();
        // A marker the user set on the row of the first copy.
        db->execute(u"UPDATE messages SET isPinned = 1 WHERE accountID = 'acct' AND folderPath = 'INBOX' "
                    u"AND providerUID = ?"_s,
                    {twice.at(0)});

        QCOMPARE(doveadm({u"expunge"_s}, {u"mailbox"_s, u"INBOX"_s, u"uid"_s, twice.at(goingFirst)}), 0);
        sync();
        QCOMPARE(serverCount(u"INBOX"_s), 2);
        expectServerCounts();
        QCOMPARE(rows(), before - 1);
        const Message kept = only(u"<sync1@example.org>"_s);
        QCOMPARE(kept.providerUID, std::optional(twice.at(1 - goingFirst)));
        QVERIFY(kept.isInbox && kept.isPinned);
        QVERIFY(kept.labels.contains(work));

        // The other one goes too: the message stays, in Work alone.
        QCOMPARE(doveadm({u"expunge"_s}, {u"mailbox"_s, u"INBOX"_s, u"uid"_s, twice.at(1 - goingFirst)}), 0);
        sync();
        expectServerCounts();
        QVERIFY(!only(u"<sync1@example.org>"_s).isInbox);
        QVERIFY(only(u"<sync1@example.org>"_s).isPinned);
    }

    // The account's Archive and Trash, and All Trash, list and count what
    // the server's archive and trash folders hold: copies of inbox mail
    // (which stays in the inbox too) and mail found only there; a copy that
    // leaves the folder on the server leaves the view.
    void archiveAndTrashShowTheCopiesThere()
    {
        for (const QString &folder : {u"Archive"_s, u"Trash"_s})
            doveadm({u"mailbox"_s, u"create"_s}, {folder});
        for (int n = 1; n <= 4; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(n)));
        QVERIFY(m_server.deliver(u"alice"_s, u"Archive"_s, plainMessage(5)));
        const QStringList inbox = uids(u"INBOX"_s);
        const auto copy = [&](const QString &uid, const QString &to) {
            QCOMPARE(doveadm({u"copy"_s}, {to, u"mailbox"_s, u"INBOX"_s, u"uid"_s, uid}), 0);
        };
        copy(inbox.at(0), u"Archive"_s);
        copy(inbox.at(1), u"Trash"_s);
        copy(inbox.at(2), u"Archive"_s);
        copy(inbox.at(2), u"Trash"_s);

        const auto expectServerCounts = [&] {
            for (const QString &folder : {u"INBOX"_s, u"Archive"_s, u"Trash"_s})
                QCOMPARE(shownCount(ViewSelection::accountFolder(u"acct"_s, folder)), serverCount(folder));
            QCOMPARE(shownCount(ViewSelection::unified(ViewSelection::Unified::trash)), serverCount(u"Trash"_s));
        };
        sync();
        QCOMPARE(serverCount(u"Archive"_s), 3);
        QCOMPARE(serverCount(u"Trash"_s), 2);
        expectServerCounts();

        QCOMPARE(doveadm({u"expunge"_s}, {u"mailbox"_s, u"Archive"_s, u"uid"_s, uids(u"Archive"_s).first()}), 0);
        QCOMPARE(doveadm({u"expunge"_s}, {u"mailbox"_s, u"Trash"_s, u"uid"_s, uids(u"Trash"_s).first()}), 0);
        sync();
        QCOMPARE(serverCount(u"Archive"_s), 2);
        expectServerCounts();
    }

    // A folder renamed on the server: its rows follow it under their ids,
    // with their flags and markers, and stay tied to the renamed folder.
    void renamedFolderKeepsItsRows()
    {
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {u"Work"_s}), 0);
        for (int n = 1; n <= 3; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"Work"_s, plainMessage(n)));
        // Without a Message-ID the folder and UID are all that name it.
        QVERIFY(m_server.deliver(u"alice"_s, u"Work"_s,
                                 "From: Anna <anna@example.org>\r\nSubject: No id\r\n\r\nBare.\r\n"));
        QCOMPARE(doveadm({u"flags"_s, u"add"_s}, {u"\\Flagged \\Seen"_s, u"mailbox"_s, u"Work"_s, u"uid"_s, u"2"_s}), 0);
        sync();
        QCOMPARE(rows(), 4);
        db->execute(u"UPDATE messages SET isPinned = 1 WHERE providerUID = '3'"_s);
        const auto snapshot = [this] {
            QStringList lines;
            for (const Row &row : db->rows(u"SELECT id, providerUID, isRead, isStarred, isPinned, labels FROM messages "
                                           u"WHERE accountID = 'acct' ORDER BY id"_s)) {
                lines.append(QStringList{row.text(u"id"_s), row.text(u"providerUID"_s),
                                         QString::number(row.integer(u"isRead"_s)),
                                         QString::number(row.integer(u"isStarred"_s)),
                                         QString::number(row.integer(u"isPinned"_s)), row.text(u"labels"_s)}
                                 .join(u' '));
            }
            return lines;
        };
        const QStringList before = snapshot();

        QCOMPARE(doveadm({u"mailbox"_s, u"rename"_s}, {u"Work"_s, u"Projects"_s}), 0);
        sync();
        QCOMPARE(rows(), 4);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Projects'"_s), 4);
        QStringList expected = before;
        expected.replaceInStrings(u"\"Work\""_s, u"\"Projects\""_s);
        QCOMPARE(snapshot(), expected);

        // Tied to the folder as it is now called: a deletion there reaches
        // exactly its row.
        QCOMPARE(doveadm({u"expunge"_s}, {u"mailbox"_s, u"Projects"_s, u"uid"_s, u"1"_s}), 0);
        sync();
        QCOMPARE(rows(), 3);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE providerUID = '1'"_s), 0);
    }

    // A folder deleted and made again on the server between two passes
    // hands out its UIDs from 1 again, to other messages: the old rows go,
    // the new mail shows under ids of its own, and no action can reach a new
    // message through an old row, before the pass or after it.
    void aRecreatedFolderShowsItsOwnMailAndNoOldRowReachesIt()
    {
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {u"Work"_s}), 0);
        for (int n = 1; n <= 3; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"Work"_s, plainMessage(n)));
        sync();
        QCOMPARE(rowsIn(u"Work"_s).size(), 3);
        QStringList oldIDs;
        for (const Row &row : db->rows(u"SELECT id FROM messages WHERE folderPath = 'Work'"_s))
            oldIDs.append(row.text(u"id"_s));
        const Message stale = only(u"<sync1@example.org>"_s);
        QCOMPARE(stale.providerUID, std::optional<QString>(u"1"_s));

        QCOMPARE(doveadm({u"mailbox"_s, u"delete"_s}, {u"-r"_s, u"Work"_s}), 0);
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {u"Work"_s}), 0);
        QVERIFY(m_server.deliver(u"alice"_s, u"Work"_s, namedMessage("New one", "<new1@example.org>", 1)));
        QVERIFY(m_server.deliver(u"alice"_s, u"Work"_s, namedMessage("Another one", "<new2@example.org>", 2)));
        QCOMPARE(uids(u"Work"_s), QStringList({u"1"_s, u"2"_s}));

        // Before the pass: the old row's place names "New one" now, and the
        // engine refuses to act there, saying why.
        std::optional<QString> refused;
        try {
            awaitTask(m_provider->deleteMessage(*stale.folderPath, *stale.providerUID));
        } catch (const MailProviderError &error) {
            refused = error.providerCode();
        }
        QCOMPARE(refused, std::optional<QString>(u"uidvalidity_changed"_s));
        QCOMPARE(subjects(u"Work"_s), QStringList({u"New one"_s, u"Another one"_s}));

        LogRecorder log;
        sync();
        QCOMPARE(rowsIn(u"Work"_s), (QMap<QString, QString>{{u"New one"_s, u"1"_s}, {u"Another one"_s, u"2"_s}}));
        for (const QString &id : std::as_const(oldIDs))
            QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = ?"_s, {id}), 0);
        const Message fresh = titled(u"New one"_s);
        QVERIFY(!oldIDs.contains(fresh.id));
        QCOMPARE(log.count(u"Expunge: removed 3 message(s)"_s), 1);

        // After it: the new row reaches its own message.
        awaitTask(m_provider->deleteMessage(*fresh.folderPath, *fresh.providerUID));
        QCOMPARE(subjects(u"Work"_s), QStringList{u"Another one"_s});
        sync();
        QCOMPARE(rowsIn(u"Work"_s), (QMap<QString, QString>{{u"Another one"_s, u"2"_s}}));
    }

    // One Message-ID on different messages (a broken sender, a list's copy,
    // spam): each is a row of its own, in one folder and across folders, and
    // an expunge takes the row of the message that went; a copy of one of
    // them in another folder stays its row.
    void messagesSharingAMessageIDAreRowsOfTheirOwn()
    {
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {u"Work"_s}), 0);
        const QByteArray shared = "<shared@example.org>";
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, namedMessage("Party on Friday", shared, 1)));
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, namedMessage("Minutes of Monday", shared, 2)));
        QVERIFY(m_server.deliver(u"alice"_s, u"Work"_s, namedMessage("Invoice", shared, 3)));
        const QStringList inbox = uids(u"INBOX"_s);
        // The party's copy in Work: the same message.
        QCOMPARE(doveadm({u"copy"_s}, {u"Work"_s, u"mailbox"_s, u"INBOX"_s, u"uid"_s, inbox.at(0)}), 0);
        sync();
        QCOMPARE(rows(), 3);
        for (const QString &folder : {u"INBOX"_s, u"Work"_s})
            QCOMPARE(shownCount(ViewSelection::accountFolder(u"acct"_s, folder)), serverCount(folder));
        QCOMPARE(titled(u"Minutes of Monday"_s).providerUID, std::optional(inbox.at(1)));
        QCOMPARE(titled(u"Invoice"_s).folderPath, std::optional<QString>(u"Work"_s));
        const QString party = titled(u"Party on Friday"_s).id;
        QVERIFY(titled(u"Party on Friday"_s).labels.contains(u"Work"_s));

        // A star on the party's row reaches both of its copies and neither
        // other message.
        const std::shared_ptr<net::ContinuousClock> clock = m_manager->clock();
        auto propagation = std::make_shared<ServerPropagation>(
            DatabaseManager::shared(), test::processRepository().changes(),
            ServerPropagation::Host{m_manager.get(), [clock] { return clock; }, {}, {}});
        awaitTask(propagation->propagateFlag(party, MessageFlag::starred, true, std::nullopt, {}));
        const auto flagged = [this](const QString &mailbox) {
            QList<bool> found;
            for (const QString &flags : serverField(mailbox, u"flags"_s))
                found.append(flags.split(u' ').contains(u"\\Flagged"_s));
            return found;
        };
        QCOMPARE(flagged(u"INBOX"_s), QList<bool>({true, false}));
        QCOMPARE(flagged(u"Work"_s), QList<bool>({false, true}));
        // The minutes lie in INBOX alone: an archive there is one of the
        // whole message, not of a copy while others stay.
        const QString minutes = titled(u"Minutes of Monday"_s).id;
        QVERIFY(awaitTask(FolderCopies::take(DatabaseManager::shared(), test::processRepository().changes(),
                                             {minutes}, u"INBOX"_s))
                    .isEmpty());

        // The party goes from INBOX: its row follows its copy in Work, and
        // the minutes keep theirs.
        QCOMPARE(doveadm({u"expunge"_s}, {u"mailbox"_s, u"INBOX"_s, u"uid"_s, inbox.at(0)}), 0);
        sync();
        QCOMPARE(rows(), 3);
        QCOMPARE(rowsIn(u"INBOX"_s), (QMap<QString, QString>{{u"Minutes of Monday"_s, inbox.at(1)}}));
        QCOMPARE(titled(u"Party on Friday"_s).id, party);
        QCOMPARE(titled(u"Party on Friday"_s).folderPath, std::optional<QString>(u"Work"_s));
        for (const QString &folder : {u"INBOX"_s, u"Work"_s})
            QCOMPARE(shownCount(ViewSelection::accountFolder(u"acct"_s, folder)), serverCount(folder));

        // The minutes go: their row alone.
        QCOMPARE(doveadm({u"expunge"_s}, {u"mailbox"_s, u"INBOX"_s, u"uid"_s, inbox.at(1)}), 0);
        sync();
        QCOMPARE(rows(), 2);
        QCOMPARE(rowsIn(u"INBOX"_s), (QMap<QString, QString>()));
        QCOMPARE(rowsIn(u"Work"_s).keys(), QStringList({u"Invoice"_s, u"Party on Friday"_s}));
    }

    // What the server's other clients change in any folder's flags reaches
    // the rows: read, starred, and taken back.
    void flagsChangedOnTheServerReachEveryFolder()
    {
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {u"Archive"_s}), 0);
        for (int n = 1; n <= 3; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"Archive"_s, plainMessage(n)));
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(4)));
        sync();
        const QString archived = only(u"<sync2@example.org>"_s).id;
        const QString inInbox = only(u"<sync4@example.org>"_s).id;
        QVERIFY(!db->stored(archived).isRead && !db->stored(archived).isStarred);

        QCOMPARE(doveadm({u"flags"_s, u"add"_s},
                         {u"\\Seen \\Flagged"_s, u"mailbox"_s, u"Archive"_s, u"uid"_s, *db->stored(archived).providerUID}),
                 0);
        QCOMPARE(doveadm({u"flags"_s, u"add"_s}, {u"\\Seen"_s, u"mailbox"_s, u"INBOX"_s, u"all"_s}), 0);
        sync();
        QVERIFY(db->stored(archived).isRead && db->stored(archived).isStarred);
        QVERIFY(db->stored(inInbox).isRead);
        QVERIFY(!only(u"<sync1@example.org>"_s).isRead);

        QCOMPARE(doveadm({u"flags"_s, u"remove"_s},
                         {u"\\Flagged"_s, u"mailbox"_s, u"Archive"_s, u"uid"_s, *db->stored(archived).providerUID}),
                 0);
        sync();
        QVERIFY(db->stored(archived).isRead && !db->stored(archived).isStarred);
    }

    // A mark made here on a message another client has just moved away: the
    // server answers the STORE on the old UID with OK, having nothing to
    // mark. The change waits for the pass that finds where the message went,
    // the row keeps the mark meanwhile, and the mark lands there; no other
    // message is touched.
    void aMarkOnAMessageAnotherClientMovedLandsWhereItWent()
    {
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {u"Archive"_s}), 0);
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(1)));
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(2)));
        sync();
        const Message row = only(u"<sync1@example.org>"_s);
        QCOMPARE(doveadm({u"move"_s}, {u"Archive"_s, u"mailbox"_s, u"INBOX"_s, u"uid"_s, *row.providerUID}), 0);

        db->execute(u"UPDATE messages SET isRead = 1 WHERE id = ?"_s, {row.id});
        const std::shared_ptr<net::ContinuousClock> clock = m_manager->clock();
        QStringList notices;
        auto propagation = std::make_shared<ServerPropagation>(
            DatabaseManager::shared(), test::processRepository().changes(),
            ServerPropagation::Host{m_manager.get(), [clock] { return clock; },
                                    [&notices](QString text) { notices.append(text); }, {}});
        QCOMPARE(awaitTask(propagation->propagateFlag(row.id, MessageFlag::read, true, std::nullopt, {})),
                 ServerPropagation::Outcome::pending);
        QVERIFY(only(u"<sync1@example.org>"_s).isRead);

        sync();
        QCOMPARE(only(u"<sync1@example.org>"_s).folderPath, std::optional<QString>(u"Archive"_s));
        QVERIFY(only(u"<sync1@example.org>"_s).isRead);
        awaitTask(propagation->replay(u"acct"_s, {}));
        QCOMPARE(serverField(u"Archive"_s, u"flags"_s), QStringList{u"\\Seen"_s});
        QCOMPARE(serverField(u"INBOX"_s, u"flags"_s), QStringList{QString()});
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM pending_server_changes"_s), 0);
        sync();
        QVERIFY(only(u"<sync1@example.org>"_s).isRead);
        QVERIFY(!only(u"<sync2@example.org>"_s).isRead);
        QCOMPARE(notices, QStringList());
    }

    // Another client moves a message this client has not paged in yet (it
    // lies below the first sync's window) into another folder: there it has
    // a new UID, but it is old mail, received by the server long before,
    // and is stored without being announced; mail that came since is.
    void oldMailMovedInBeforeItWasPagedInIsNotNewMail()
    {
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {u"Work"_s}), 0);
        const int total = int(AppConstants::Limits::initialSyncMessageLimit) + 2;
        QList<QByteArray> old;
        for (int n = 1; n <= total; ++n)
            old.append(olderMessage(n));
        // Received by the server in November 2023.
        QVERIFY(m_server.deliverToInbox(u"alice"_s, old));
        sync();
        QCOMPARE(rowsIn(u"INBOX"_s).size(), qsizetype(AppConstants::Limits::initialSyncMessageLimit));
        QVERIFY(!rowsIn(u"INBOX"_s).contains(u"Old 1"_s));

        auto observer = test::observe(*m_manager);
        QStringList announced;
        observer->onNewMessages = [&announced](QString, QList<MessageEnvelope> envelopes) -> orvane::Task<> {
            for (const MessageEnvelope &envelope : envelopes)
                announced.append(envelope.subject.value_or(QString()));
            co_return;
        };
        QCOMPARE(doveadm({u"move"_s}, {u"Work"_s, u"mailbox"_s, u"INBOX"_s, u"uid"_s, uids(u"INBOX"_s).first()}), 0);
        QVERIFY(m_server.deliver(u"alice"_s, u"Work"_s, plainMessage(1)));
        sync();
        QCOMPARE(rowsIn(u"Work"_s).keys(), (QStringList{u"Message 1"_s, u"Old 1"_s}));
        QCOMPARE(announced, QStringList{u"Message 1"_s});
    }

    // Another client marks messages and then moves them: the rows follow
    // the messages and show the marks the server keeps for them there, as
    // they do on every later pass.
    void marksSetBeforeAMoveElsewhereComeWithTheMessage()
    {
        QCOMPARE(doveadm({u"mailbox"_s, u"create"_s}, {u"Archive"_s}), 0);
        for (int n = 1; n <= 3; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(n)));
        const auto onServer = [&](const QStringList &command, const QString &argument, int n) {
            return doveadm(command, {argument, u"mailbox"_s, u"INBOX"_s, u"header"_s, u"Message-ID"_s,
                                     u"<sync%1@example.org>"_s.arg(n)});
        };
        const QString marks = u"\\Seen \\Flagged"_s;
        QCOMPARE(onServer({u"flags"_s, u"add"_s}, marks, 2), 0);
        sync();
        QVERIFY(only(u"<sync2@example.org>"_s).isRead && only(u"<sync2@example.org>"_s).isStarred);

        QCOMPARE(onServer({u"flags"_s, u"add"_s}, marks, 1), 0);
        QCOMPARE(onServer({u"move"_s}, u"Archive"_s, 1), 0);
        QCOMPARE(onServer({u"flags"_s, u"remove"_s}, marks, 2), 0);
        QCOMPARE(onServer({u"move"_s}, u"Archive"_s, 2), 0);
        for (int pass = 0; pass < 2; ++pass) {
            sync();
            QCOMPARE(rowsIn(u"Archive"_s).keys(), (QStringList{u"Message 1"_s, u"Message 2"_s}));
            QVERIFY(only(u"<sync1@example.org>"_s).isRead && only(u"<sync1@example.org>"_s).isStarred);
            QVERIFY(!only(u"<sync2@example.org>"_s).isRead && !only(u"<sync2@example.org>"_s).isStarred);
            QVERIFY(!only(u"<sync3@example.org>"_s).isRead);
        }
    }

    // A keyword is any atom, and "[" is an atom's character: another client's
    // "todo[1" (or any odd but legal keyword) must leave the message, and the
    // flags beside the keyword, readable on every pass.
    void aKeywordOfAnyLegalAtomLeavesTheMessageReadable()
    {
        for (int n = 1; n <= 3; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(n)));
        const auto flag = [&](const QString &flags, int n) {
            return doveadm({u"flags"_s, u"add"_s}, {flags, u"mailbox"_s, u"INBOX"_s, u"header"_s, u"Message-ID"_s,
                                                    u"<sync%1@example.org>"_s.arg(n)});
        };
        QCOMPARE(flag(u"todo[1 $Odd!#&'+,-./:;<=>?@^_`|~"_s, 2), 0);
        sync();
        QCOMPARE(rows(), 3);
        QVERIFY(!only(u"<sync2@example.org>"_s).isRead);

        QCOMPARE(flag(u"\\Seen \\Flagged"_s, 2), 0);
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(4)));
        QCOMPARE(flag(u"[x"_s, 4), 0);
        sync();
        QCOMPARE(rows(), 4);
        QVERIFY(only(u"<sync2@example.org>"_s).isRead && only(u"<sync2@example.org>"_s).isStarred);
        QCOMPARE(only(u"<sync4@example.org>"_s).subject, u"Message 4"_s);
    }

    // The sync token goes to the secret store when a pass changed it, not
    // after every pass; within a minute of the last write, once the minute
    // is over (or at shutdown).
    void aPassThatChangesNothingLeavesTheStoredTokenAlone()
    {
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(1)));
        sync();
        const QString key = AccountManager::syncTokenKey(u"acct"_s);
        QSignalSpy written(&KeychainChanges::shared(), &KeychainChanges::itemChanged);
        sync();
        sync();
        QCOMPARE(written.count(), 0);
        QVERIFY(awaitTask(m_manager->loadSyncToken(u"acct"_s)));

        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(2)));
        sync();
        QCOMPARE(written.count(), 0);
        awaitTask(m_manager->writeHeldBackSyncTokens());
        QCOMPARE(written.count(), 1);
        QCOMPARE(written.first().first().toString(), key);
    }
};
ORVANE_TEST_CLASS(AccountSyncDovecotTests)

#include "AccountSyncDovecotTests.moc"
