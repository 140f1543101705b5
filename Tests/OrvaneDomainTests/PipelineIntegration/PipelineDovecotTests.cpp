#include "ProcessStores.h"
#include "DovecotPipelineCase.h"
#include "LogRecorder.h"
#include "TestRegistry.h"

#include "OrvaneData/Records/Attachment.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Pipeline/WaitingMailMarker.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "Platform/Files/LinuxFolderBookmarks.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace orvane;
using namespace orvane::imap;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray plainMessage(const QByteArray &from, int n, const QByteArray &subject = "Note")
{
    return "From: " + from + "\r\nTo: alice@example.org\r\nSubject: " + subject + " " + QByteArray::number(n) +
           "\r\nMessage-ID: <p" + QByteArray::number(n) + "@example.org>\r\nDate: Tue, 14 Nov 2023 09:00:" +
           QByteArray::number(n % 60).rightJustified(2, '0') + " +0100\r\n\r\nBody " + QByteArray::number(n) + "\r\n";
}

// A PDF attached, an image shown inline, and two names that try to leave
// the folder.
QByteArray withAttachments()
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Files\r\n"
           "Message-ID: <files@example.org>\r\nDate: Tue, 14 Nov 2023 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nFiles attached.\r\n"
           "--b\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n"
           "--b\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-Disposition: inline; filename=\"logo.png\"\r\n"
           "Content-ID: <logo@example.org>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
           "--b\r\nContent-Type: application/pdf; name=\"x.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"../../x.pdf\"\r\n\r\nescape\r\n"
           "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"..\"\r\n\r\n"
           "dots\r\n"
           "--b--\r\n";
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The first phases, over mail synced from a real Dovecot.
class PipelineDovecotTests : public DovecotPipelineCase {
    Q_OBJECT

    // One pass of the background agent, which runs no pipeline and marks
    // what it stores as waiting for the desktop program's.
    void syncAsTheAgent()
    {
        const std::shared_ptr<AccountManager> agent = test::desktopAccountManager();
        agent->addObserver(std::make_shared<WaitingMailMarker>(DatabaseManager::shared(),
                                                               test::processRepository().changes(), agent));
        agent->replaceAccounts(QList<Account>{m_account});
        const std::shared_ptr<IMAPProvider> provider = newProvider();
        awaitTask(provider->connect());
        agent->adoptProvider(u"acct"_s, provider);
        awaitTask(agent->syncAccount(u"acct"_s), std::chrono::seconds(120));
        awaitTask(agent->shutdown());
    }

private Q_SLOTS:
    void newMailPassesThePipelineOnce()
    {
        m_engines.blocked->blockedDomains = {u"blocked.example"_s};
        m_engines.spam->scores = {{u"anna@example.org"_s, 0.5f}};
        for (int n = 1; n <= 148; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage("Anna <anna@example.org>", n)));
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage("Pest <pest@blocked.example>", 149)));
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage("Bob <bob@example.org>", 150, "Invoice")));

        LogRecorder log;
        sync();
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), 150);
        const QString blocked = idOf(u"<p149@example.org>"_s);

        // Whether the messages came page by page, in the final result or
        // both, each passed the pipeline once.
        QCOMPARE(m_engines.automation->evaluated.size(), 1);
        QCOMPARE(m_engines.automation->evaluated.first().size(), 150);
        QCOMPARE(m_engines.notifications.calls->size(), 1);
        QCOMPARE(m_engines.notifications.calls->first().ids.size(), 149);
        QCOMPARE(m_engines.notifications.calls->first().accountEmail, m_account.email);

        // The blocked sender's mail: trashed, unscored, unannounced, yet evaluated.
        QCOMPARE(log.count(u"Blocked: auto-trashed 1 messages from blocked senders"_s), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isTrashed = 1"_s), 1);
        QCOMPARE(db->stored(blocked).isTrashed, true);
        QCOMPARE(db->stored(blocked).spamScore, std::nullopt);
        QCOMPARE(db->stored(blocked).priorityScore, std::nullopt);
        QVERIFY(!m_engines.notifications.calls->first().ids.contains(blocked));
        QVERIFY(m_engines.automation->evaluated.first().contains(blocked));

        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE priorityScore IS NOT NULL"_s), 100);
        QCOMPARE(log.count(u"Triage: scored 100 messages for account acct"_s), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE spamScore IS NOT NULL"_s), 148);
        QCOMPARE(db->stored(idOf(u"<p150@example.org>"_s)).bundleID, u"receipts"_s);

        // Nothing new: the pipeline is not run again.
        sync();
        QCOMPARE(m_engines.automation->evaluated.size(), 1);
        QCOMPARE(m_engines.notifications.calls->size(), 1);
    }

    // An account's first sync brings the mailbox as it stood: every phase
    // runs over it, but none of it is announced. What comes after is; mail
    // the user moves into another folder is not new when the server's copy
    // there turns up.
    void onlyMailThatArrivesIsAnnounced()
    {
        m_account.lastSyncedAt.reset();
        m_manager->replaceAccounts(QList<Account>{m_account});
        for (int n = 1; n <= 5; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage("Anna <anna@example.org>", n)));
        LogRecorder log;
        sync();
        QCOMPARE(m_engines.automation->evaluated.size(), 1);
        QCOMPARE(m_engines.notifications.calls->size(), 0);
        QCOMPARE(log.count(u"Notifications: 5 message(s) of the first sync of acct not announced"_s), 1);

        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage("Bob <bob@example.org>", 6)));
        sync();
        QCOMPARE(m_engines.notifications.calls->size(), 1);
        QCOMPARE(m_engines.notifications.calls->first().ids, QStringList{idOf(u"<p6@example.org>"_s)});

        const QSet<QString> moved{idOf(u"<p1@example.org>"_s), idOf(u"<p2@example.org>"_s), idOf(u"<p3@example.org>"_s)};
        (void)awaitTask(m_state->actions().moveByName(moved, u"Archive"_s, {.offerUndo = true}),
                        std::chrono::seconds(60));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.uids(u"alice"_s, u"Archive"_s).size(), 3, 60000);
        sync();
        sync();
        QCOMPARE(m_engines.notifications.calls->size(), 1);
        QCOMPARE(m_engines.automation->evaluated.size(), 2);
        for (const QString &id : moved)
            QCOMPARE(db->stored(id).folderPath, std::optional(u"Archive"_s));
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Archive"_s, u"all"_s});
    }

    // Much of an inbox deleted in batches of 201 while mail comes in and
    // passes run beside the server's moves: once the moves have landed and
    // a pass has followed, every message the server holds has its row where
    // the server keeps it, the counts agree, and the copies in Trash are no
    // new mail, also those of mail that never went through the pipeline.
    void aMassDeleteLeavesStoreAndServerAgreeing()
    {
        // More than a first pass takes: the oldest hundred come by the
        // paging in of older mail, and never went through the pipeline.
        constexpr int stored = 1100;
        QList<QByteArray> messages;
        for (int n = 1; n <= stored; ++n)
            messages.append(plainMessage("Anna <anna@example.org>", n));
        QVERIFY(m_server.deliverToInbox(u"alice"_s, messages));
        sync();
        QTRY_COMPARE_WITH_TIMEOUT(db->integer(u"SELECT COUNT(*) FROM messages"_s), stored, 120000);
        const qsizetype announcedBefore = m_engines.notifications.calls->size();

        QStringList ids;
        for (const Row &row : db->rows(u"SELECT id FROM messages ORDER BY date"_s))
            ids.append(row.text(u"id"_s));
        int arriving = 1000;
        // The oldest first: the mail paged in, then some of the first pass's.
        constexpr int deleted = 3 * 201;
        for (qsizetype start = 0; start < deleted; start += 201) {
            const QStringList batch = ids.mid(start, 201);
            m_state->setSelectedMessageIDs(QSet<QString>(batch.cbegin(), batch.cend()));
            awaitTask(m_state->deleteSelected());
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage("Bob <bob@example.org>", ++arriving)));
            // A pass while the batch's moves are still under way.
            sync();
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_server.uids(u"alice"_s, u"Trash"_s).size(), deleted, 300000);
        for (const AccountTaskHandle &task : m_state->propagationTasks())
            awaitTask(task.finished(), std::chrono::minutes(5));
        sync();

        const int inbox = int(m_server.uids(u"alice"_s, u"INBOX"_s).size());
        QCOMPARE(inbox, stored - deleted + (arriving - 1000));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'INBOX' AND isTrashed = 0"_s), inbox);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isInbox = 1"_s), inbox);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Trash' AND isTrashed = 1"_s), deleted);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), inbox + deleted);
        // The arrivals alone were news.
        qsizetype announced = 0;
        for (qsizetype i = announcedBefore; i < m_engines.notifications.calls->size(); ++i)
            announced += m_engines.notifications.calls->at(i).ids.size();
        QCOMPARE(announced, qsizetype(arriving - 1000));
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Trash"_s, u"all"_s});
    }

    // A delete the server refuses (its Trash takes no mail) is put back
    // where the server keeps the message, and the user is told; the next
    // pass finds store and server agreeing.
    void aDeleteTheServerRefusesIsPutBackAndSaid()
    {
        for (int n = 1; n <= 3; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage("Anna <anna@example.org>", n)));
        sync();
        const QString acl = m_server.workdir() + u"/mail/alice/Maildir/.Trash/dovecot-acl"_s;
        QVERIFY(writeOwnedLike(acl, "owner lrs\n"));
        auto giveBack = qScopeGuard([&] { QFile::remove(acl); });
        const QSet<QString> refused{idOf(u"<p1@example.org>"_s), idOf(u"<p2@example.org>"_s)};
        m_state->setSelectedMessageIDs(refused);
        awaitTask(m_state->deleteSelected());
        for (const AccountTaskHandle &task : m_state->propagationTasks())
            awaitTask(task.finished(), std::chrono::minutes(2));
        QVERIFY2(m_state->transientError()
                     && m_state->transientError()->startsWith(u"The server refused to move the message to 'Trash': "_s),
                 qPrintable(m_state->transientError().value_or(QString())));
        for (const QString &id : refused) {
            const Message row = db->stored(id);
            QVERIFY(!row.isTrashed);
            QVERIFY(row.isInbox);
            QCOMPARE(row.folderPath, std::optional(u"INBOX"_s));
        }
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM pending_server_changes"_s), 0);
        sync();
        QCOMPARE(m_server.uids(u"alice"_s, u"INBOX"_s).size(), 3);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'INBOX' AND isTrashed = 0"_s), 3);
    }

    // Mail the background agent stored moved the shared sync token on, so
    // no pass of the desktop program finds it new: the agent marks it, and
    // the desktop's pass runs it through the pipeline once, never again.
    void mailTheAgentStoredPassesThePipelineOnceAtStart()
    {
        for (int n = 1; n <= 3; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage("Anna <anna@example.org>", n)));
        syncAsTheAgent();
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE pipelineState = 1"_s), 3);
        QVERIFY(m_engines.automation->evaluated.isEmpty());

        sync();
        QTRY_COMPARE_WITH_TIMEOUT(m_engines.notifications.calls->size(), 1, 60000);
        QCOMPARE(m_engines.notifications.calls->first().ids.size(), 3);
        QCOMPARE(m_engines.automation->evaluated.size(), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE pipelineState = 1"_s), 0);

        // A later pass, and the same rows announced again, run nothing more.
        sync();
        awaitTask(m_state->processNewMessages(u"acct"_s, {NewMessagePipeline::envelopeFromRow(
                                                             db->stored(idOf(u"<p1@example.org>"_s)))}));
        QCOMPARE(m_engines.automation->evaluated.size(), 1);
        QCOMPARE(m_engines.notifications.calls->size(), 1);
    }

    // An account's first sync is its mailbox as it stood, whichever program
    // makes it: when the desktop program was closed before its own first
    // pass ended, the agent's first pass leaves the mail waiting for the
    // pipeline's phases, which then announce none of it. What arrives after
    // is news.
    void theAgentsFirstSyncIsNoNews()
    {
        m_account.lastSyncedAt.reset();
        m_manager->replaceAccounts(QList<Account>{m_account});
        for (int n = 1; n <= 3; ++n)
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage("Anna <anna@example.org>", n)));
        syncAsTheAgent();
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE pipelineState IS NULL"_s), 0);

        // The desktop program starts with the account as the agent left it.
        m_account.lastSyncedAt = QDateTime::currentDateTimeUtc();
        m_manager->replaceAccounts(QList<Account>{m_account});
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage("Bob <bob@example.org>", 4)));
        LogRecorder log;
        sync();
        QTRY_COMPARE_WITH_TIMEOUT(db->integer(u"SELECT COUNT(*) FROM messages WHERE pipelineState = 2"_s), 4, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(m_engines.automation->evaluated.size(), 2, 60000);
        QCOMPARE(m_engines.notifications.calls->size(), 1);
        QCOMPARE(m_engines.notifications.calls->first().ids, QStringList{idOf(u"<p4@example.org>"_s)});
        QCOMPARE(log.count(u"Notifications: 3 message(s) of the first sync of acct not announced"_s), 1);
    }

    void freshUrgentMailFromAnOrdinarySenderScoresOneHalf()
    {
        // Sender 0.4, wording 0.8, no conversation 0.3, under an hour 0.9,
        // not addressed to a known owner 0.2, no history 0.3.
        const QByteArray date = QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1();
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s,
                                 "From: Olga <olga@example.org>\r\nTo: alice@example.org\r\nSubject: URGENT: contract\r\n"
                                 "Message-ID: <contract@example.org>\r\nDate: " + date + "\r\n\r\nPlease sign.\r\n"));
        sync();
        const std::optional<double> score = db->stored(idOf(u"<contract@example.org>"_s)).priorityScore;
        QVERIFY(score);
        QVERIFY2(std::abs(*score - 0.5) <= 1e-6, qPrintable(QString::number(*score, 'g', 17)));
    }

    // The same reply scores the same whichever program stored it: the row
    // the agent leaves waiting hands the pipeline its In-Reply-To, so the
    // conversation counts (0.6, not 0.3, at a weight of 0.15).
    void aReplyTheAgentStoredScoresAsAReply()
    {
        const QByteArray date = QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1();
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s,
                                 "From: Olga <olga@example.org>\r\nTo: alice@example.org\r\nSubject: URGENT: contract\r\n"
                                 "Message-ID: <contract-reply@example.org>\r\nIn-Reply-To: <contract@example.org>\r\n"
                                 "Date: " + date + "\r\n\r\nPlease sign.\r\n"));
        syncAsTheAgent();
        const QString reply = idOf(u"<contract-reply@example.org>"_s);
        QCOMPARE(db->stored(reply).inReplyTo, std::optional(u"<contract@example.org>"_s));
        sync();
        QTRY_VERIFY_WITH_TIMEOUT(db->stored(reply).priorityScore, 60000);
        const double score = *db->stored(reply).priorityScore;
        QVERIFY2(std::abs(score - 0.545) <= 1e-6, qPrintable(QString::number(score, 'g', 17)));
    }

    void savedAttachmentsNeverReplaceOrEscape()
    {
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, withAttachments()));
        sync();
        const QString files = idOf(u"<files@example.org>"_s);
        QTRY_COMPARE_WITH_TIMEOUT(db->integer(u"SELECT COUNT(*) FROM attachments WHERE messageID = ?"_s, {files}), 4,
                                  30000);
        // The rows come with the envelope; the body comes with the background
        // fetch after it. Until it is stored the action is only queued and its
        // await ends at once, so the checks below wait for the body first.
        QTRY_COMPARE_WITH_TIMEOUT(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = ? "
                                              "AND (bodyText IS NOT NULL OR bodyHTML IS NOT NULL)"_s,
                                              {files}),
                                  1, 60000);

        // A part the server does not have (it answers an empty section, as
        // for an empty part, but the row knows the part held bytes): its
        // download fails, and the attachments after it are still saved.
        Attachment lost;
        lost.messageID = files;
        lost.filename = u"a-lost.pdf"_s;
        lost.mimeType = u"application/pdf"_s;
        lost.size = 2048;
        lost.remotePartID = u"9"_s;
        db->insertRecord(lost);

        QTemporaryDir root;
        const QString folder = QDir(root.filePath(u"saved"_s)).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        QFile existing(folder + u"/report.pdf"_s);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("mine");
        existing.close();
        const auto bookmarks = std::make_shared<platform::LinuxFolderBookmarks>();
        const RuleAction save{u"a"_s, RuleAction::ActionType::saveAttachments,
                              QString::fromLatin1(bookmarks->make(folder).toBase64())};
        MessageEnvelope message;
        message.id = files;

        LogRecorder log;
        awaitTask(m_state->executeRuleAction(save, message, u"acct"_s), std::chrono::seconds(60));
        QTRY_VERIFY_WITH_TIMEOUT(log.count(u"saveAttachments: saved report.pdf for "_s) == 1
                                     && QFile::exists(folder + u"/x.pdf"_s)
                                     && log.count(u"saveAttachments: failed to save ..: "_s) == 1
                                     && log.count(u"saveAttachments: failed to save a-lost.pdf: "_s) == 1,
                                 60000);
        QCOMPARE(contents(folder + u"/report.pdf"_s), QByteArray("mine"));
        QCOMPARE(contents(folder + u"/report (1).pdf"_s), QByteArray("%PDF-1.4\n"));
        QVERIFY(QFile::exists(folder + u"/x.pdf"_s));
        QVERIFY(!QFile::exists(root.filePath(u"x.pdf"_s)));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 3); // no logo, no temporary files
        QCOMPARE(log.count(u"saveAttachments: failed to save ..: Unsafe attachment filename: '..'"_s, QtCriticalMsg), 1);
        QCOMPARE(log.count(u"saveAttachments: saved report.pdf for %1"_s.arg(files), QtInfoMsg), 1);
        QCOMPARE(log.count(u"saveAttachments: failed to save a-lost.pdf: "_s, QtCriticalMsg), 1);
        QVERIFY(!QFile::exists(folder + u"/a-lost.pdf"_s));
        // The parts were fetched ahead together first; the lost one failed
        // there too, and again on its own.
        QCOMPARE(log.count(u"A part was not fetched ahead"_s), 1);

        // Two runs at once into one folder: every copy is kept.
        std::vector<orvane::Task<>> runs;
        runs.push_back(m_state->executeRuleAction(save, message, u"acct"_s));
        runs.push_back(m_state->executeRuleAction(save, message, u"acct"_s));
        for (orvane::Task<> &run : runs)
            awaitTask(std::move(run), std::chrono::seconds(60));
        QCOMPARE(contents(folder + u"/report (2).pdf"_s), QByteArray("%PDF-1.4\n"));
        QCOMPARE(contents(folder + u"/report (3).pdf"_s), QByteArray("%PDF-1.4\n"));
        QVERIFY(QFile::exists(folder + u"/x (2).pdf"_s));

        // A link under the wanted name that leads out of the folder is a
        // taken name: the copy goes beside it, never through it.
        const QString linked = root.filePath(u"linked"_s);
        QVERIFY(QDir().mkpath(linked));
        QVERIFY(QFile::link(root.filePath(u"outside.pdf"_s), linked + u"/report.pdf"_s));
        log.clear();
        awaitTask(m_state->executeRuleAction({u"b"_s, RuleAction::ActionType::saveAttachments,
                                              QString::fromLatin1(bookmarks->make(linked).toBase64())},
                                             message, u"acct"_s),
                  std::chrono::seconds(60));
        QCOMPARE(log.count(u"failed to save report.pdf"_s), 0);
        QCOMPARE(contents(linked + u"/report (1).pdf"_s), QByteArray("%PDF-1.4\n"));
        QVERIFY(!QFile::exists(root.filePath(u"outside.pdf"_s)));

        // An unusable bookmark saves nothing.
        log.clear();
        awaitTask(m_state->executeRuleAction({u"c"_s, RuleAction::ActionType::saveAttachments, u"not base64!"_s},
                                             message, u"acct"_s));
        QCOMPARE(log.matching(u"saveAttachments"_s),
                 QStringList{u"saveAttachments: missing or invalid bookmark for %1"_s.arg(files)});
    }
};

ORVANE_TEST_CLASS(PipelineDovecotTests)
#include "PipelineDovecotTests.moc"
