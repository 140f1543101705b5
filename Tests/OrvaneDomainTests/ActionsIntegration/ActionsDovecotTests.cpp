#include "AppStateEngines.h"
#include "DovecotProvider.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"
#include "ProcessStores.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneDomain/Repository/MessageBatches.h"
#include "OrvaneDomain/App/AppState.h"
#include "DesktopState.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QTest>

using namespace orvane;
using namespace orvane::imap;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray mail(const QString &id)
{
    const QByteArray tag = id.toLatin1();
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: " + tag + "\r\nMessage-ID: <" + tag +
           "@example.org>\r\nDate: Tue, 14 Nov 2023 09:00:00 +0100\r\n\r\nBody of " + tag + ".\r\n";
}

constexpr auto serverPatience = std::chrono::minutes(5);

} // namespace

// The message actions and their undo, from the state object through the
// encrypted database and the account's IMAP provider to a real Dovecot
// (special-use Archive, Junk and Trash).
class ActionsDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<test::DesktopState> m_app;
    std::shared_ptr<IMAPProvider> m_provider;
    std::shared_ptr<net::ManualContinuousClock> m_clock;
    Account m_account;

    QStringList uids(const QString &mailbox)
    {
        QByteArray output;
        m_server.doveadm({u"search"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, mailbox, u"ALL"_s}, {}, &output);
        QStringList result;
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> fields = line.trimmed().split(' ');
            if (fields.size() == 2)
                result.append(QString::fromLatin1(fields.at(1)));
        }
        return result;
    }

    QByteArray flags(const QString &mailbox)
    {
        QByteArray output;
        m_server.doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"flags"_s, u"mailbox"_s, mailbox, u"all"_s}, {}, &output);
        return output;
    }

    // One doveadm run per message is slow on a loaded machine, so a larger
    // set goes into the inbox as one import (in the order of `ids`).
    bool deliverAll(const QStringList &ids, const QString &mailbox)
    {
        if (ids.size() < 10 || mailbox != u"INBOX"_s) {
            for (const QString &id : ids)
                if (!m_server.deliver(u"alice"_s, mailbox, mail(id)))
                    return false;
            return true;
        }
        QList<QByteArray> messages;
        for (const QString &id : ids)
            messages.append(mail(id));
        return m_server.deliverToInbox(u"alice"_s, messages);
    }

    // Delivers one message per id to `mailbox` and stores the rows as a sync
    // would have left them (folder, UID, labels).
    bool arrive(const QStringList &ids, const QString &mailbox, const QStringList &labels)
    {
        const int before = int(uids(mailbox).size());
        if (!deliverAll(ids, mailbox))
            return false;
        const QStringList all = uids(mailbox);
        if (all.size() != before + ids.size()) {
            qWarning() << "expected" << before + ids.size() << "messages in" << mailbox << "found" << all.size();
            return false;
        }
        QList<Message> rows;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            Message message = makeMessage(ids.at(i), u"acct"_s);
            message.folderPath = mailbox;
            message.providerUID = all.at(before + i);
            message.messageIDRfc5322 = u"<"_s + ids.at(i) + u"@example.org>"_s;
            message.labels = labels;
            message.isInbox = labels.contains(u"INBOX"_s);
            rows.append(message);
        }
        db->insertAll(rows);
        return true;
    }

    // Copies message `id` (stored by arrive()) from `from` into `to` on the
    // server and records the copy as a sync pass would: its place, and its
    // folder among the row's labels.
    bool copyOnServer(const QString &id, const QString &from, const QString &to)
    {
        const QString uid = *db->stored(id).providerUID;
        const int before = int(uids(to).size());
        if (m_server.doveadm({u"copy"_s, u"-u"_s, u"alice"_s, to, u"mailbox"_s, from, u"uid"_s, uid}) != 0)
            return false;
        const QStringList all = uids(to);
        if (all.size() != before + 1)
            return false;
        const QString header = u"<"_s + id + u"@example.org>"_s;
        for (const auto &[folder, copyUID] : {std::pair{from, uid}, std::pair{to, all.last()}}) {
            db->execute(u"INSERT OR IGNORE INTO message_locations (accountID, folderPath, providerUID, "
                        u"messageIDRfc5322, labels) VALUES ('acct', ?, ?, ?, ?)"_s,
                        {folder, copyUID, header, u"[\"%1\"]"_s.arg(folder)});
        }
        Message row = db->stored(id);
        row.labels.append(to);
        db->execute(u"UPDATE messages SET labels = ? WHERE id = ?"_s,
                    {u"[\""_s + row.labels.join(u"\",\""_s) + u"\"]"_s, id});
        return true;
    }

    // The ids a folder of the account lists, sorted.
    QStringList listed(const QString &folder)
    {
        QStringList ids = idsOf(awaitTask(test::processRepository().messages().fetchMessagesForFolderPath(
            ViewSelection::accountFolder(u"acct"_s, folder), {m_account})));
        ids.sort();
        return ids;
    }

    void awaitPropagation()
    {
        for (const AccountTaskHandle &task : m_app->propagationTasks())
            awaitTask(task.finished(), serverPatience);
        m_app->cancelPropagationTasks();
    }

protected:
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
    }

    void seed() override
    {
        KeychainManager::resetFallbackStorageForTesting();
        orvane::logging::setDebugLoggingEnabled(true);
        db->execute(u"DROP TRIGGER IF EXISTS refuse_late_rows"_s);
        db->execute(u"DELETE FROM pending_server_changes"_s);
        m_account = db->addAccount(u"acct"_s);
        for (const QString &mailbox : {u"INBOX"_s, u"Archive"_s, u"Junk"_s, u"Trash"_s})
            m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, mailbox, u"ALL"_s});
        m_clock = std::make_shared<net::ManualContinuousClock>();
        m_app = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore(),
                                           AppState::PlatformHooks{}, test::withPropagation({.clock = m_clock}));
        m_provider = dovecotProvider(m_server, u"acct"_s);
        awaitTask(m_provider->connect());
        m_app->accountManager().adoptProvider(u"acct"_s, m_provider);
    }

private Q_SLOTS:
    void cleanup()
    {
        MessageBatches::setStatementObserverForTesting(nullptr);
        // A live undo offer's timer ends before its state object goes.
        if (m_app && m_app->undoDismissTask()) {
            m_app->undoDismissTask()->cancel();
            awaitTask(m_app->undoDismissTask()->finished());
        }
        awaitTask(m_provider->disconnect());
        m_app.reset();
        orvane::logging::setDebugLoggingEnabled(false);
    }

    // A refusal in the last batch of a 1,000-message archive changes no row
    // and starts nothing; the archive that then succeeds runs 900 and 100 in
    // one transaction, moves all on the server in one task, and the undo
    // within the offer brings them all back.
    void archiveAThousandAndUndo()
    {
        QStringList ids;
        for (int i = 0; i < 1000; ++i)
            ids.append(u"bulk%1"_s.arg(i, 4, 10, QLatin1Char('0')));
        QVERIFY(arrive(ids, u"INBOX"_s, {u"INBOX"_s}));
        const QSet<QString> selection(ids.cbegin(), ids.cend());

        db->execute(u"CREATE TRIGGER refuse_late_rows BEFORE UPDATE OF isArchived ON messages "
                    "WHEN (SELECT COUNT(*) FROM messages WHERE isArchived = 1) >= 900 "
                    "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END"_s);
        m_app->setSelectedMessageIDs(selection);
        awaitTask(m_app->archiveSelected());
        QVERIFY(m_app->transientError() && m_app->transientError()->startsWith(u"Could not archive — "_s));
        QVERIFY(m_app->transientError()->contains(u"disk on fire"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isArchived = 1 OR isInbox = 0"_s), 0);
        QVERIFY(!m_app->actions().canUndo());
        QCOMPARE(m_app->propagationTasks().size(), 0);
        db->execute(u"DROP TRIGGER refuse_late_rows"_s);

        QMutex mutex;
        QList<qsizetype> updates;
        MessageBatches::setStatementObserverForTesting([&](const QString &sql, qsizetype bound) {
            QMutexLocker lock(&mutex);
            if (sql.startsWith(u"UPDATE"_s))
                updates.append(bound);
        });
        m_app->setTransientError(std::nullopt);
        m_app->setSelectedMessageIDs(selection);
        awaitTask(m_app->archiveSelected());
        {
            QMutexLocker lock(&mutex);
            QCOMPARE(updates, (QList<qsizetype>{900, 100}));
        }
        QCOMPARE(m_app->lastUndoableAction()->kind, UndoableAction::Kind::archived);
        QCOMPARE(m_app->lastUndoableAction()->ids.size(), 1000);
        QCOMPARE(m_app->propagationTasks().size(), 1);
        awaitPropagation();
        QCOMPARE(uids(u"Archive"_s).size(), 1000);
        QCOMPARE(uids(u"INBOX"_s).size(), 0);
        QCOMPARE(m_app->transientError(), std::nullopt);

        LogRecorder log;
        m_clock->advance(std::chrono::seconds(7));
        awaitTask(m_app->undoLastAction());
        QCOMPARE(log.count(u"Undo archive: 1000 message(s)"_s), 1);
        awaitPropagation();
        QCOMPARE(uids(u"INBOX"_s).size(), 1000);
        QCOMPARE(uids(u"Archive"_s).size(), 0);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isArchived = 0 AND isInbox = 1 "
                             "AND folderPath = 'INBOX'"_s),
                 1000);
        QCOMPARE(m_app->transientError(), std::nullopt);
    }

    // Spam moves the message to Junk from where it really was; the undo
    // brings it back to that folder, here and on the server, also when the
    // folder's name holds a quote. Moving to the inbox undoes spam as well.
    void spamUndoAndMoveToInbox()
    {
        const QString quoted = u"Say \"hi\""_s;
        QCOMPARE(m_server.doveadm({u"mailbox"_s, u"create"_s, u"-u"_s, u"alice"_s, quoted}), 0);
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, quoted, u"ALL"_s});
        QVERIFY(arrive({u"work"_s, u"later"_s}, u"INBOX"_s, {u"INBOX"_s, u"Work"_s}));
        QVERIFY(arrive({u"odd"_s}, quoted, {}));

        m_app->setSelectedMessageIDs({u"work"_s, u"odd"_s});
        awaitTask(m_app->markAsSpamSelected());
        Message work = db->stored(u"work"_s);
        QCOMPARE(work.labels, (QStringList{u"SPAM"_s, u"Work"_s}));
        QCOMPARE(work.folderPath, std::optional<QString>(u"SPAM"_s));
        QVERIFY(!work.isInbox);
        awaitPropagation();
        QCOMPARE(uids(u"Junk"_s).size(), 2);
        QCOMPARE(uids(u"INBOX"_s).size(), 1);
        QCOMPARE(uids(quoted).size(), 0);

        awaitTask(m_app->undoLastAction());
        work = db->stored(u"work"_s);
        QCOMPARE(work.labels, (QStringList{u"INBOX"_s, u"Work"_s}));
        QCOMPARE(work.folderPath, std::optional<QString>(u"INBOX"_s));
        QVERIFY(work.isInbox);
        QCOMPARE(db->stored(u"odd"_s).folderPath, std::optional<QString>(quoted));
        awaitPropagation();
        QCOMPARE(uids(u"Junk"_s).size(), 0);
        QCOMPARE(uids(u"INBOX"_s).size(), 2);
        QCOMPARE(uids(quoted).size(), 1);
        QCOMPARE(m_app->transientError(), std::nullopt);

        m_app->setSelectedMessageIDs({u"later"_s});
        awaitTask(m_app->markAsSpamSelected());
        awaitTask(m_app->moveToInbox({u"later"_s}));
        awaitPropagation();
        QCOMPARE(db->stored(u"later"_s).labels, (QStringList{u"SPAM"_s, u"Work"_s, u"INBOX"_s}));
        QCOMPARE(uids(u"Junk"_s).size(), 0);
        QCOMPARE(uids(u"INBOX"_s).size(), 2);
        QCOMPARE(m_app->transientError(), std::nullopt);
        m_server.doveadm({u"mailbox"_s, u"delete"_s, u"-u"_s, u"alice"_s, quoted});
    }

    // In the list of a folder that holds a copy of a message also found in
    // another, archive and delete act on that copy: it leaves the folder
    // here and on the server, and the message stays where its other copies
    // are. A message only in that folder goes as a whole, as elsewhere; a
    // read mark reaches every copy.
    void actionsInOneFolderActOnItsCopy()
    {
        m_server.doveadm({u"mailbox"_s, u"create"_s, u"-u"_s, u"alice"_s, u"Work"_s});
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Work"_s, u"ALL"_s});
        QVERIFY(arrive({u"both"_s, u"binned"_s, u"flagged"_s}, u"INBOX"_s, {u"INBOX"_s}));
        QVERIFY(arrive({u"alone"_s}, u"Work"_s, {u"Work"_s}));
        for (const QString &id : {u"both"_s, u"binned"_s, u"flagged"_s})
            QVERIFY(copyOnServer(id, u"INBOX"_s, u"Work"_s));
        QCOMPARE(listed(u"Work"_s), (QStringList{u"alone"_s, u"binned"_s, u"both"_s, u"flagged"_s}));

        m_app->setSelectedFolderPath(u"acct/Work"_s);
        m_app->setSelectedMessageIDs({u"both"_s, u"alone"_s});
        awaitTask(m_app->archiveSelected());
        m_app->setSelectedMessageIDs({u"binned"_s});
        awaitTask(m_app->deleteSelected());
        QVERIFY(!listed(u"Work"_s).contains(u"both"_s) && !listed(u"Work"_s).contains(u"binned"_s));
        QCOMPARE(listed(u"INBOX"_s), (QStringList{u"binned"_s, u"both"_s, u"flagged"_s}));
        const Message both = db->stored(u"both"_s);
        QVERIFY(both.isInbox && !both.isArchived && !both.isTrashed);
        QCOMPARE(both.labels, QStringList{u"INBOX"_s});
        QVERIFY(db->stored(u"alone"_s).isArchived);
        awaitPropagation();
        QCOMPARE(uids(u"Work"_s).size(), 1);
        QCOMPARE(uids(u"INBOX"_s).size(), 3);
        QCOMPARE(uids(u"Archive"_s).size(), 2);
        QCOMPARE(uids(u"Trash"_s).size(), 1);
        QCOMPARE(m_app->transientError(), std::nullopt);

        m_app->setSelectedMessageIDs({u"flagged"_s});
        awaitTask(m_app->toggleReadSelected());
        awaitPropagation();
        QCOMPARE(flags(u"INBOX"_s).count("\\Seen"), 1);
        QCOMPARE(flags(u"Work"_s).count("\\Seen"), 1);
        m_server.doveadm({u"mailbox"_s, u"delete"_s, u"-u"_s, u"alice"_s, u"-r"_s, u"Work"_s});
    }

    // An archive or delete that took a copy is offered for undo like any
    // other; the undo puts that copy back, on the server (moved back from
    // where it went, whether that move had ended or still waited) and here
    // (the folder lists it again, and the inbox for the INBOX copy). A
    // message that went whole in the same action comes back whole.
    void undoPutsBackTheCopyAnActionTook_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("deletes");
        QTest::addColumn<bool>("serverFirst");
        QTest::newRow("archive in Work, undone after the server move")
            << u"acct/Work"_s << u"Work"_s << false << true;
        QTest::newRow("delete in Work, undone before it") << u"acct/Work"_s << u"Work"_s << true << false;
        QTest::newRow("archive in All Inboxes, undone after the server move")
            << u"ALL_INBOXES"_s << u"INBOX"_s << false << true;
    }

    void undoPutsBackTheCopyAnActionTook()
    {
        QFETCH(QString, view);
        QFETCH(QString, folder);
        QFETCH(bool, deletes);
        QFETCH(bool, serverFirst);
        m_server.doveadm({u"mailbox"_s, u"create"_s, u"-u"_s, u"alice"_s, u"Work"_s});
        m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, u"Work"_s, u"ALL"_s});
        const auto cleanWork = qScopeGuard(
            [&] { m_server.doveadm({u"mailbox"_s, u"delete"_s, u"-u"_s, u"alice"_s, u"-r"_s, u"Work"_s}); });
        QVERIFY(arrive({u"kept"_s}, u"INBOX"_s, {u"INBOX"_s}));
        QVERIFY(copyOnServer(u"kept"_s, u"INBOX"_s, u"Work"_s));
        QVERIFY(arrive({u"alone"_s}, folder, {folder}));
        const QString bin = deletes ? u"Trash"_s : u"Archive"_s;

        m_app->setSelectedFolderPath(view);
        m_app->setSelectedMessageIDs({u"kept"_s, u"alone"_s});
        awaitTask(deletes ? m_app->deleteSelected() : m_app->archiveSelected());
        QVERIFY(!listed(folder).contains(u"kept"_s));
        QVERIFY(m_app->lastUndoableAction());
        QCOMPARE(m_app->lastUndoableAction()->ids, (QSet<QString>{u"kept"_s, u"alone"_s}));
        if (serverFirst) {
            awaitPropagation();
            QCOMPARE(uids(bin).size(), 2);
        }

        awaitTask(m_app->undoLastAction());
        QVERIFY(listed(u"INBOX"_s).contains(u"kept"_s) && listed(u"Work"_s).contains(u"kept"_s));
        const Message kept = db->stored(u"kept"_s);
        QVERIFY(kept.isInbox && !kept.isArchived && !kept.isTrashed);
        QCOMPARE(QSet<QString>(kept.labels.cbegin(), kept.labels.cend()), (QSet<QString>{u"INBOX"_s, u"Work"_s}));
        const Message alone = db->stored(u"alone"_s);
        QVERIFY(!alone.isArchived && !alone.isTrashed);
        awaitPropagation();
        QCOMPARE(uids(bin).size(), 0);
        QCOMPARE(uids(u"Work"_s).size(), 1);
        QCOMPARE(uids(u"INBOX"_s).size(), 2);
        QCOMPARE(m_app->transientError(), std::nullopt);
    }

    // Read and star reach the server for every message, and so do their
    // undos.
    // Another client moved or expunged the messages just before the user's
    // own action on them: the server answers OK and moves nothing. The
    // window says so, no other message is touched, and the rows end where
    // the server keeps the messages rather than where the action would have
    // put them.
    void actionsOnMailAnotherClientMovedFollowTheServer()
    {
        for (const QString &id : {u"gone1"_s, u"gone2"_s, u"gone3"_s, u"stays"_s})
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, mail(id)));
        const auto sync = [&] { awaitTask(m_app->accountManager().syncAccount(u"acct"_s), serverPatience); };
        sync();
        const auto row = [&](const QString &subject) {
            const std::vector<Row> found =
                db->rows(u"SELECT id FROM messages WHERE accountID = 'acct' AND subject = ?"_s, {subject});
            return found.size() == 1 ? db->stored(found.front().text(u"id"_s)) : Message();
        };
        const auto elsewhere = [&](const char *verb, const QString &subject, const QString &to) {
            QStringList command{QString::fromLatin1(verb), u"-u"_s, u"alice"_s};
            if (!to.isEmpty())
                command.append(to);
            return m_server.doveadm(command + QStringList{u"mailbox"_s, u"INBOX"_s, u"header"_s, u"Subject"_s, subject});
        };
        const QString moved = row(u"gone1"_s).id, expunged = row(u"gone2"_s).id, archived = row(u"gone3"_s).id;
        QVERIFY(!moved.isEmpty() && !expunged.isEmpty() && !archived.isEmpty());
        QCOMPARE(elsewhere("move", u"gone1"_s, u"Trash"_s), 0);
        QCOMPARE(elsewhere("expunge", u"gone2"_s, QString()), 0);
        QCOMPARE(elsewhere("move", u"gone3"_s, u"Archive"_s), 0);
        const QStringList trash = uids(u"Trash"_s), archive = uids(u"Archive"_s);

        m_app->setSelectedMessageIDs({moved});
        awaitTask(m_app->toggleStarSelected());
        awaitPropagation();
        awaitTask(m_app->archiveSelected());
        awaitPropagation();
        QCOMPARE(m_app->transientError().value_or(QString()).left(52),
                 u"The server refused to move the message to 'Archive':"_s);
        m_app->setSelectedMessageIDs({expunged});
        awaitTask(m_app->toggleReadSelected());
        awaitPropagation();
        m_app->setSelectedMessageIDs({archived});
        awaitTask(m_app->deleteSelected());
        awaitPropagation();
        QCOMPARE(m_app->transientError().value_or(QString()).left(50),
                 u"The server refused to move the message to 'Trash':"_s);
        QCOMPARE(uids(u"Trash"_s), trash);
        QCOMPARE(uids(u"Archive"_s), archive);
        QCOMPARE(uids(u"INBOX"_s).size(), 1);
        QVERIFY(!flags(u"INBOX"_s).contains("\\Seen"));

        sync();
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'acct'"_s), 3);
        QCOMPARE(row(u"gone1"_s).folderPath, std::optional(u"Trash"_s));
        QCOMPARE(row(u"gone1"_s).providerUID, std::optional(trash.value(0)));
        // The star went to a UID the folder no longer held: it waited for the
        // pass that found the message in Trash, and lands there.
        QTRY_VERIFY_WITH_TIMEOUT(flags(u"Trash"_s).contains("\\Flagged"), 30000);
        QVERIFY(row(u"gone1"_s).isStarred);
        QCOMPARE(row(u"gone3"_s).folderPath, std::optional(u"Archive"_s));
        QCOMPARE(row(u"gone3"_s).providerUID, std::optional(archive.value(0)));
        QCOMPARE(row(u"stays"_s).folderPath, std::optional(u"INBOX"_s));
        QVERIFY(!row(u"stays"_s).isRead);
        // The replay after the sync ends before the connection goes.
        awaitPropagation();
    }

    void readAndStarFlags()
    {
        QVERIFY(arrive({u"r1"_s, u"r2"_s, u"r3"_s}, u"INBOX"_s, {u"INBOX"_s}));
        m_app->setSelectedMessageIDs({u"r1"_s, u"r2"_s, u"r3"_s});
        awaitTask(m_app->toggleReadSelected());
        QCOMPARE(m_app->propagationTasks().size(), 3);
        awaitPropagation();
        QCOMPARE(flags(u"INBOX"_s).count("\\Seen"), 3);

        awaitTask(m_app->undoLastAction());
        awaitPropagation();
        QCOMPARE(flags(u"INBOX"_s).count("\\Seen"), 0);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isRead = 1"_s), 0);

        m_app->setSelectedMessageIDs({u"r2"_s});
        awaitTask(m_app->toggleStarSelected());
        awaitPropagation();
        QCOMPARE(flags(u"INBOX"_s).count("\\Flagged"), 1);
        QCOMPARE(m_app->transientError(), std::nullopt);
    }
};
ORVANE_TEST_CLASS(ActionsDovecotTests)

#include "ActionsDovecotTests.moc"
