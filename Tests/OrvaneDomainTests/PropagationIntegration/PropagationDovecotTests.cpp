#include "AppStateEngines.h"
#include "DovecotProvider.h"
#include "LogRecorder.h"
#include "ProcessStores.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Lifecycle/AppLifecycle.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/App/AppState.h"
#include "DesktopState.h"
#include "OrvaneDomain/Actions/MessageActions.h"
#include "OrvaneDomain/Propagation/ServerPropagation.h"
#include "OrvaneDomain/Sync/SyncEngines.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneNetwork/Timing/ManualContinuousClock.h"

#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace orvane;
using namespace orvane::imap;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray mail(const QByteArray &tag)
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: " + tag + "\r\nMessage-ID: <" + tag +
           "@example.org>\r\nDate: Tue, 14 Nov 2023 09:00:00 +0100\r\n\r\nBody of " + tag + ".\r\n";
}

} // namespace

// Local moves and flag changes reaching a real Dovecot (special-use Archive,
// Junk, Trash and Sent) through the IMAP provider the account manager holds.
class PropagationDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<test::DesktopState> m_app;
    std::shared_ptr<IMAPProvider> m_provider;
    std::shared_ptr<net::ManualContinuousClock> m_clock;
    Account m_account;

    QStringList uids(DovecotServer &server, const QString &mailbox)
    {
        QByteArray output;
        server.doveadm({u"search"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, mailbox, u"ALL"_s}, {}, &output);
        QStringList result;
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> fields = line.trimmed().split(' ');
            if (fields.size() == 2)
                result.append(QString::fromLatin1(fields.at(1)));
        }
        return result;
    }

    QByteArray flags(const QString &mailbox, const QString &uid)
    {
        QByteArray output;
        m_server.doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"flags"_s, u"mailbox"_s, mailbox, u"uid"_s, uid}, {},
                         &output);
        return output;
    }

    // Delivers a message to `mailbox` and stores its row as the local side
    // sees it; answers its UID.
    QString arrive(DovecotServer &server, const QString &id, const QString &mailbox)
    {
        const QStringList before = uids(server, mailbox);
        if (!server.deliver(u"alice"_s, mailbox, mail(id.toLatin1())))
            return {};
        QStringList after = uids(server, mailbox);
        for (const QString &uid : before)
            after.removeAll(uid);
        if (after.size() != 1)
            return {};
        Message message = makeMessage(id, u"acct"_s);
        message.folderPath = mailbox;
        message.providerUID = after.first();
        message.messageIDRfc5322 = u"<"_s + id + u"@example.org>"_s;
        db->insert(message);
        return after.first();
    }

    // Moves the case's clock past every wait until `done`; false if nothing
    // is done nor waits on the clock within a minute.
    bool advanceClockUntil(const std::function<bool()> &done)
    {
        while (!done()) {
            if (!QTest::qWaitFor([&] { return done() || m_clock->sleeperCount() > 0; }, 60000))
                return false;
            if (!done())
                m_clock->advanceToNextDeadline();
        }
        return true;
    }

    // Every propagation task of `app` started so far has ended.
    static bool propagationEnded(const AppState &app)
    {
        const QList<AccountTaskHandle> &tasks = app.propagationTasks();
        return std::none_of(tasks.cbegin(), tasks.cend(), [](const AccountTaskHandle &task) { return !task.isFinished(); });
    }

    // An account manager on the case's clock whose providers reach the
    // server while `down` is false and, once it is true, a port where a
    // connection is refused at once.
    std::shared_ptr<AccountManager> managerOfAServerThatGoes(const bool &down)
    {
        AccountManagerServices services;
        services.clock = m_clock;
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        const quint16 deadPort = closed.serverPort();
        closed.close();
        services.createProvider = [this, &down, deadPort](Account account) -> orvane::Task<std::shared_ptr<MailProvider>> {
            if (!down)
                co_return dovecotProvider(m_server, account.id);
            co_return std::make_shared<IMAPProvider>(account.id, m_server.host(), deadPort, true, u"alice"_s,
                                                     IMAPProvider::IMAPAuthMethod::withPassword(m_server.password(u"alice"_s)),
                                                     nullptr);
        };
        auto manager = std::make_shared<AccountManager>(DatabaseManager::shared(), test::processRepository().changes(),
                                                        nullptr, services);
        installSyncEngines(*manager);
        manager->replaceAccounts(QList<Account>{m_account});
        return manager;
    }

    void connect(DovecotServer &server)
    {
        m_provider = dovecotProvider(server, u"acct"_s);
        awaitTask(m_provider->connect());
        m_app->accountManager().adoptProvider(u"acct"_s, m_provider);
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
        db->execute(u"DELETE FROM pending_server_changes"_s);
        m_account = db->addAccount(u"acct"_s);
        for (const QString &mailbox : {u"INBOX"_s, u"Archive"_s, u"Junk"_s, u"Trash"_s})
            m_server.doveadm({u"expunge"_s, u"-u"_s, u"alice"_s, u"mailbox"_s, mailbox, u"ALL"_s});
        m_clock = std::make_shared<net::ManualContinuousClock>();
        m_app = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore(),
                                           AppState::PlatformHooks{}, test::withPropagation({.clock = m_clock}));
        connect(m_server);
    }

private Q_SLOTS:
    void cleanup()
    {
        for (const QString &mailbox : {u"Jobs.Sub"_s, u"Work.Sub"_s, u"Jobs"_s, u"Work"_s})
            m_server.doveadm({u"mailbox"_s, u"delete"_s, u"-u"_s, u"alice"_s, mailbox});
        awaitTask(m_provider->disconnect());
        m_app.reset();
        orvane::logging::setDebugLoggingEnabled(false);
    }

    // Archive, then undo at once: the message goes to the server's archive,
    // the row follows it there with its new UID, and comes back to INBOX.
    void archiveThenUndo()
    {
        const QString uid = arrive(m_server, u"arch"_s, u"INBOX"_s);
        QVERIFY(!uid.isEmpty());
        LogRecorder log;
        auto archive = m_app->propagateToServer({u"arch"_s}, u"Archive"_s, {{u"arch"_s, {u"INBOX"_s, uid}}});
        // The undo is asked before the archive is done; it queues behind it.
        auto undo = m_app->propagateToServer({u"arch"_s}, u"INBOX"_s, {{u"arch"_s, {u"Archive"_s, uid}}});
        awaitTask(std::move(archive));
        const QStringList archived = uids(m_server, u"Archive"_s);
        QCOMPARE(archived.size(), 1);
        awaitTask(std::move(undo));
        QCOMPARE(uids(m_server, u"Archive"_s), QStringList());
        const QStringList back = uids(m_server, u"INBOX"_s);
        QCOMPARE(back.size(), 1);
        const Message row = db->stored(u"arch"_s);
        QCOMPARE(row.folderPath, std::optional<QString>(u"INBOX"_s));
        QCOMPARE(row.providerUID, std::optional<QString>(back.first()));
        QVERIFY2(!log.contains(u"attempt"_s), qPrintable(log.matching(u"attempt"_s).join(u'\n')));
        QCOMPARE(m_app->transientError(), std::nullopt);
    }

    // Mark as spam writes "SPAM" locally; the move starts from the server
    // folder the caller saw, and the undo from the junk folder.
    void spamThenUndo()
    {
        const QString uid = arrive(m_server, u"junk"_s, u"INBOX"_s);
        db->execute(u"UPDATE messages SET folderPath = 'SPAM' WHERE id = 'junk'"_s);
        LogRecorder log;
        awaitTask(m_app->propagateToServer({u"junk"_s}, u"SPAM"_s, {{u"junk"_s, {u"INBOX"_s, uid}}}));
        const QStringList junk = uids(m_server, u"Junk"_s);
        QCOMPARE(junk.size(), 1);
        const Message moved = db->stored(u"junk"_s);
        QCOMPARE(moved.folderPath, std::optional<QString>(u"Junk"_s));
        QCOMPARE(moved.providerUID, std::optional<QString>(junk.first()));
        // The undo's caller sees the row as the move left it.
        awaitTask(m_app->propagateToServer({u"junk"_s}, u"INBOX"_s,
                                           {{u"junk"_s, {moved.folderPath, moved.providerUID}}}));
        QCOMPARE(uids(m_server, u"Junk"_s), QStringList());

        // Asked while the spam move is still on its way, the undo starts
        // from where that move put the message, not from the "SPAM" row.
        db->execute(u"UPDATE messages SET folderPath = 'SPAM' WHERE id = 'junk'"_s);
        const QString again = uids(m_server, u"INBOX"_s).value(0);
        auto spam = m_app->propagateToServer({u"junk"_s}, u"SPAM"_s, {{u"junk"_s, {u"INBOX"_s, again}}});
        auto undo = m_app->propagateToServer({u"junk"_s}, u"INBOX"_s, {{u"junk"_s, {u"SPAM"_s, again}}});
        awaitTask(std::move(spam));
        awaitTask(std::move(undo));
        QCOMPARE(uids(m_server, u"Junk"_s), QStringList());
        QCOMPARE(uids(m_server, u"INBOX"_s).size(), 1);
        QVERIFY2(!log.contains(u"attempt"_s), qPrintable(log.matching(u"attempt"_s).join(u'\n')));
    }

    // A move undone before the server has it: the row stays where the undo
    // put it when the server's answer to the move comes in, and the undo's
    // own move brings the message back there on the server.
    void aMoveUndoneWhileOnItsWayLeavesTheRowBack()
    {
        QCOMPARE(m_server.doveadm({u"mailbox"_s, u"create"_s, u"-u"_s, u"alice"_s, u"Projects"_s}), 0);
        const QString uid = arrive(m_server, u"filed"_s, u"INBOX"_s);
        // Every folder the row is given, in order.
        db->execute(u"CREATE TABLE IF NOT EXISTS folder_history (folder TEXT)"_s);
        db->execute(u"CREATE TRIGGER IF NOT EXISTS folder_history_of_filed AFTER UPDATE OF folderPath ON messages "
                    u"WHEN NEW.id = 'filed' BEGIN INSERT INTO folder_history VALUES (NEW.folderPath); END"_s);
        db->execute(u"UPDATE messages SET folderPath = 'Projects', isInbox = 0 WHERE id = 'filed'"_s);
        auto move = m_app->propagateToServer({u"filed"_s}, u"Projects"_s, {{u"filed"_s, {u"INBOX"_s, uid}}});
        m_app->setLastUndoableAction(UndoableAction::moved({u"filed"_s}, {{u"filed"_s, u"INBOX"_s}}));
        awaitTask(m_app->undoLastAction());
        awaitTask(std::move(move));
        QTRY_VERIFY_WITH_TIMEOUT(uids(m_server, u"Projects"_s).isEmpty() && uids(m_server, u"INBOX"_s).size() == 1,
                                 60000);
        QTRY_COMPARE(db->stored(u"filed"_s).providerUID, std::optional(uids(m_server, u"INBOX"_s).first()));
        QStringList history;
        for (const Row &row : db->rows(u"SELECT folder FROM folder_history ORDER BY rowid"_s))
            history.append(row.text(u"folder"_s));
        db->execute(u"DROP TRIGGER folder_history_of_filed"_s);
        db->execute(u"DROP TABLE folder_history"_s);
        QCOMPARE(history.value(0), u"Projects"_s);
        QCOMPARE(history.mid(1), QStringList(history.size() - 1, u"INBOX"_s));
        QCOMPARE(db->stored(u"filed"_s).folderPath, std::optional(u"INBOX"_s));
        QCOMPARE(m_app->transientError(), std::nullopt);
    }

    // Two read toggles asked back to back end with the second on the server;
    // a star set while another folder is being read lands on the right
    // message only, though the other folder holds the same UID.
    void flagChangesLandOnTheRightMessage()
    {
        for (const QString &mailbox : {u"INBOX"_s, u"Archive"_s})
            QCOMPARE(m_server.doveadm({u"mailbox"_s, u"update"_s, u"-u"_s, u"alice"_s, u"--min-next-uid"_s,
                                       u"1000"_s, mailbox}),
                     0);
        const QString uid = arrive(m_server, u"flag"_s, u"INBOX"_s);
        const QString other = arrive(m_server, u"other"_s, u"Archive"_s);
        QCOMPARE(other, uid);
        auto on = m_app->propagateFlag(u"flag"_s, MessageFlag::read, true);
        auto off = m_app->propagateFlag(u"flag"_s, MessageFlag::read, false);
        awaitTask(std::move(on));
        awaitTask(std::move(off));
        QVERIFY2(!flags(u"INBOX"_s, uid).contains("\\Seen"), flags(u"INBOX"_s, uid).constData());

        auto star = m_app->propagateFlag(u"flag"_s, MessageFlag::starred, true);
        auto elsewhere = m_provider->searchMessages(u"Body"_s, u"Archive"_s);
        awaitTask(std::move(star));
        awaitTask(std::move(elsewhere));
        QVERIFY2(flags(u"INBOX"_s, uid).contains("\\Flagged"), flags(u"INBOX"_s, uid).constData());
        QVERIFY2(!flags(u"Archive"_s, other).contains("\\Flagged"), flags(u"Archive"_s, other).constData());
    }

    // A move the server refuses (no such folder) is asked once: the change
    // is dropped rather than tried after every sync for good, the row goes
    // back to where the server keeps the message, and the notice says why.
    void refusedMoveIsDroppedAndTheRowPutBack()
    {
        const QString uid = arrive(m_server, u"later"_s, u"INBOX"_s);
        m_server.doveadm({u"mailbox"_s, u"delete"_s, u"-u"_s, u"alice"_s, u"Projects"_s});
        db->execute(u"UPDATE messages SET folderPath = 'Projects', isInbox = 0 WHERE id = 'later'"_s);
        LogRecorder log;
        awaitTask(m_app->propagateToServer({u"later"_s}, u"Projects"_s, {{u"later"_s, {u"INBOX"_s, uid}}}));
        QCOMPARE(m_clock->requestedSleeps(), QList<net::ContinuousClock::Duration>{});
        QCOMPARE(log.count(u"Server move attempt 1/3 failed for later (uid:%1) -> Projects: "_s.arg(uid)), 1);
        QCOMPARE(log.count(u"Server move attempt 2/3"_s), 0);
        QCOMPARE(log.count(u"Server move permanently failed for later (uid:%1) -> Projects: "_s.arg(uid)), 1);
        QVERIFY2(m_app->transientError()
                     && m_app->transientError()->startsWith(u"The server refused to move the message to 'Projects': "_s),
                 qPrintable(m_app->transientError().value_or(QString())));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM pending_server_changes"_s), 0);
        const Message back = db->stored(u"later"_s);
        QCOMPARE(back.folderPath, std::optional<QString>(u"INBOX"_s));
        QCOMPARE(back.providerUID, std::optional<QString>(uid));
        QVERIFY(back.isInbox);
        QCOMPARE(uids(m_server, u"INBOX"_s), QStringList{uid});

        // Nothing is left to try after the next sync.
        log.clear();
        Q_EMIT m_app->accountManager().syncPassSucceeded(u"acct"_s);
        QTRY_VERIFY(m_app->propagationTasks().last().isFinished());
        QCOMPARE(log.count(u"Server move"_s), 0);
    }

    // A folder recreated on the server with other messages at the same UIDs,
    // before any pass has read it again: the window's actions on rows read
    // under the old UIDVALIDITY, sent through the engine the account holds
    // (one that has run no pass, as at the start or after a reconnect),
    // reach none of the new messages and are not reported done. A change
    // kept for the server keeps the rows' UIDVALIDITY, so its replay after
    // a pass that read the folder afresh is refused too.
    void actionsOnRowsOfARecreatedFolderAreRefused()
    {
        const QString folder = u"Recreated"_s;
        QCOMPARE(m_server.doveadmAs(u"alice"_s, {u"mailbox"_s, u"create"_s, folder}), 0);
        const QStringList ids{u"stale-trash"_s, u"stale-archive"_s, u"stale-read"_s, u"stale-star"_s,
                              u"stale-label"_s, u"stale-move"_s, u"stale-copy"_s, u"stale-kept"_s};
        for (const QString &id : ids)
            QVERIFY(!arrive(m_server, id, folder).isEmpty());
        const qint64 before = m_server.uidValidity(u"alice"_s, folder);
        db->execute(u"UPDATE messages SET uidValidity = ? WHERE folderPath = ?"_s, {before, folder});
        QVERIFY(m_server.recreateMailbox(u"alice"_s, folder));
        for (qsizetype i = 0; i < ids.size(); ++i)
            QVERIFY(m_server.deliver(u"alice"_s, folder, mail("fresh" + QByteArray::number(i))));
        QCOMPARE(uids(m_server, folder).size(), ids.size());
        // \Recent goes with the first SELECT, whatever is done after it.
        const auto allFlags = [&] {
            QByteArray output;
            m_server.doveadm({u"fetch"_s, u"-u"_s, u"alice"_s, u"uid flags"_s, u"mailbox"_s, folder, u"all"_s}, {},
                             &output);
            return output.replace("\\Recent", "");
        };
        const QByteArray untouched = allFlags();

        MessageActions &actions = m_app->actions();
        using Act = std::function<orvane::Task<ActionResult>(MessageActions &, QString)>;
        const QList<std::pair<QString, Act>> cases{
            {u"stale-trash"_s, [](MessageActions &a, QString id) { return a.trash({id}); }},
            {u"stale-archive"_s, [](MessageActions &a, QString id) { return a.archive({id}); }},
            {u"stale-read"_s, [](MessageActions &a, QString id) { return a.setRead({id}, true); }},
            {u"stale-star"_s, [](MessageActions &a, QString id) { return a.setStarred({id}, true); }},
            {u"stale-label"_s, [](MessageActions &a, QString id) { return a.applyLabel(id, u"Work"_s); }},
            {u"stale-move"_s, [](MessageActions &a, QString id) { return a.moveToFolder({id}, u"Junk"_s); }},
        };
        for (const auto &[id, act] : cases) {
            const ServerPropagation::Outcome outcome =
                awaitTask(MessageActions::serverOutcome(awaitTask(act(actions, id))), std::chrono::seconds(60));
            QVERIFY2(outcome == ServerPropagation::Outcome::refused, qPrintable(id));
        }
        QVERIFY2(m_app->transientError() && m_app->transientError()->contains(u"recreated on the server"_s),
                 qPrintable(m_app->transientError().value_or(QString())));
        // A copy is the server's work alone: it fails, saying why.
        const QString copied = awaitFailure(actions.copyToFolder(u"stale-copy"_s, u"Junk"_s));
        QVERIFY2(copied.contains(u"recreated on the server"_s), qPrintable(copied));

        // The engine reads the folder afresh; a change kept from before
        // still names the old UIDVALIDITY.
        awaitTask(m_provider->syncDelta(SyncToken{
            IMAPProvider::encodeToken(UIDCursorMap{{folder, 9}}, {}, UIDCursorMap{{folder, before}}),
            QDateTime::currentDateTimeUtc()}));
        db->execute(u"INSERT INTO pending_server_changes (accountID, messageID, kind, flag, value, sourceFolder, "
                    u"providerUID, uidValidity, createdAt) "
                    u"VALUES ('acct', 'stale-kept', 'flag', 'read', 1, ?, ?, ?, ?)"_s,
                    {folder, uids(m_server, folder).last(), before, QDateTime::currentDateTimeUtc()});
        Q_EMIT m_app->accountManager().syncPassSucceeded(u"acct"_s);
        QTRY_VERIFY(m_app->propagationTasks().last().isFinished());
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM pending_server_changes"_s), 0);

        QCOMPARE(allFlags(), untouched);
        QCOMPARE(uids(m_server, folder).size(), ids.size());
        for (const QString &mailbox : {u"Trash"_s, u"Archive"_s, u"Junk"_s})
            QVERIFY2(uids(m_server, mailbox).isEmpty(), qPrintable(mailbox));
        QCOMPARE(m_server.doveadmAs(u"alice"_s, {u"mailbox"_s, u"delete"_s, folder}), 0);
    }

    // At the program's start: a row stored without its UIDVALIDITY is
    // checked against the stored sync token's, which the account's engine
    // reads when it is made, before any pass.
    void aRowWithoutItsUIDValidityIsCheckedAgainstTheStoredToken()
    {
        const QString folder = u"Restarted"_s;
        QCOMPARE(m_server.doveadmAs(u"alice"_s, {u"mailbox"_s, u"create"_s, folder}), 0);
        const QString uid = arrive(m_server, u"unknown"_s, folder);
        const qint64 before = m_server.uidValidity(u"alice"_s, folder);
        QVERIFY(m_server.recreateMailbox(u"alice"_s, folder));
        QVERIFY(m_server.deliver(u"alice"_s, folder, mail("another")));
        QCOMPARE(uids(m_server, folder), QStringList{uid});

        AccountManagerServices services;
        services.createProvider = [this](Account account) -> orvane::Task<std::shared_ptr<MailProvider>> {
            co_return dovecotProvider(m_server, account.id);
        };
        auto manager = std::make_shared<AccountManager>(DatabaseManager::shared(), test::processRepository().changes(),
                                                        nullptr, services);
        awaitTask(manager->saveSyncToken(
            SyncToken{IMAPProvider::encodeToken(UIDCursorMap{{folder, 2}}, {}, UIDCursorMap{{folder, before}}),
                      QDateTime::currentDateTimeUtc()},
            u"acct"_s));
        manager->replaceAccounts(QList<Account>{m_account});
        awaitTask(manager->connectAccount(m_account), std::chrono::seconds(60));
        test::DesktopState app(manager, test::processStore(), {}, test::withPropagation({.clock = m_clock}));
        const ServerPropagation::Outcome outcome = awaitTask(
            MessageActions::serverOutcome(awaitTask(app.actions().setRead({u"unknown"_s}, true))),
            std::chrono::seconds(60));
        QCOMPARE(outcome, ServerPropagation::Outcome::refused);
        QVERIFY2(!flags(folder, uid).contains("\\Seen"), flags(folder, uid).constData());
        app.cancelPropagationTasks();
        awaitTask(manager->shutdown());
        awaitTask(manager->removeSyncToken(u"acct"_s));
        QCOMPARE(m_server.doveadmAs(u"alice"_s, {u"mailbox"_s, u"delete"_s, folder}), 0);
    }

    // While the server cannot be reached the window's marks and moves wait
    // for it: the log and the notice say they are pending, not failed; they
    // leave the account's connects to its back-off rather than each start
    // one of their own; and once the account has connected again by itself
    // and synced they land and the notice goes.
    void changesMadeInAnOutageLandAfterIt()
    {
        const QString uid = arrive(m_server, u"outage"_s, u"INBOX"_s);
        QVERIFY(!arrive(m_server, u"outarch"_s, u"INBOX"_s).isEmpty());
        QVERIFY(!arrive(m_server, u"outdel"_s, u"INBOX"_s).isEmpty());
        bool down = false;
        const std::shared_ptr<AccountManager> manager = managerOfAServerThatGoes(down);
        awaitTask(manager->connectAccount(m_account), std::chrono::seconds(60));
        test::DesktopState app(manager, test::processStore(), {}, test::withPropagation({.clock = m_clock}));

        down = true;
        QCOMPARE(m_server.doveadm({u"kick"_s, u"alice"_s}), 0);
        LogRecorder log;
        const QString waits = u" is waiting for the server — it is synced when the server can be reached"_s;
        const struct {
            QString id;
            orvane::Task<> (AppState::*action)();
            QString logged;
            QString notice;
        } changes[] = {
            {u"outage"_s, &AppState::toggleStarSelected, u"Flag propagation pending for outage"_s,
             u"A flag change"_s + waits},
            {u"outarch"_s, &AppState::archiveSelected, u"Server move pending for outarch"_s,
             u"A move to 'Archive'"_s + waits},
            {u"outdel"_s, &AppState::deleteSelected, u"Server move pending for outdel"_s, u"A move to 'Trash'"_s + waits},
        };
        for (const auto &change : changes) {
            app.setSelectedMessageIDs({change.id});
            awaitTask((app.*change.action)());
            QVERIFY2(advanceClockUntil([&app] { return propagationEnded(app); }), qPrintable(change.id));
            QCOMPARE(log.count(change.logged), 1);
            QCOMPARE(app.transientError(), std::optional<QString>(change.notice));
        }
        QVERIFY2(!log.contains(u"permanently failed"_s), qPrintable(log.matching(u"failed"_s).join(u'\n')));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM pending_server_changes"_s), 3);
        QVERIFY(!flags(u"INBOX"_s, uid).contains("\\Flagged"));
        QCOMPARE(uids(m_server, u"INBOX"_s).size(), 3);
        // One back-off from the first failed connect on: no change cleared
        // it to connect at once again.
        QVERIFY2(log.count(u"(1 failed in a row)"_s) == 1, qPrintable(log.matching(u"Next connect"_s).join(u'\n')));

        // The server is back: the account connects again by itself when its
        // wait is over, and its pass sends what waited.
        down = false;
        QVERIFY(advanceClockUntil(
            [this] { return db->integer(u"SELECT COUNT(*) FROM pending_server_changes"_s) == 0; }));
        QVERIFY(log.contains(u"Connecting acct@example.org again after its wait"_s));
        QVERIFY2(flags(u"INBOX"_s, uid).contains("\\Flagged"), flags(u"INBOX"_s, uid).constData());
        QCOMPARE(uids(m_server, u"INBOX"_s), QStringList{uid});
        QCOMPARE(uids(m_server, u"Archive"_s).size(), 1);
        QCOMPARE(uids(m_server, u"Trash"_s).size(), 1);
        // The notice goes once the change's task resumes after its row is
        // cleared, which another connection may see first.
        QTRY_COMPARE_WITH_TIMEOUT(app.transientError(), std::nullopt, 30000);
        // The list refresh the last pass asked for waits out its pause on
        // the case's clock: let it end before the manager goes.
        while (m_clock->sleeperCount() > 0)
            m_clock->advanceToNextDeadline();
        app.cancelPropagationTasks();
        awaitTask(manager->shutdown());
    }

    // A flag change right after the user renamed the message's folder
    // reaches the message in the folder under its new name; the rows of the
    // folders under it follow it at once too.
    void aFlagChangeAfterTheFolderWasRenamedHereReachesTheMessage()
    {
        QCOMPARE(m_server.doveadmAs(u"alice"_s, {u"mailbox"_s, u"create"_s, u"Work"_s}), 0);
        QCOMPARE(m_server.doveadmAs(u"alice"_s, {u"mailbox"_s, u"create"_s, u"Work.Sub"_s}), 0);
        const QString uid = arrive(m_server, u"inwork"_s, u"Work"_s);
        QVERIFY(!arrive(m_server, u"insub"_s, u"Work.Sub"_s).isEmpty());
        MailFolder work;
        work.id = work.fullPath = work.name = u"Work"_s;
        work.delimiter = u"."_s;
        awaitTask(m_app->renameFolder(work, u"Jobs"_s, u"acct"_s));
        LogRecorder log;
        m_app->setSelectedMessageIDs({u"inwork"_s});
        awaitTask(m_app->toggleStarSelected());
        QVERIFY(advanceClockUntil([this] { return propagationEnded(*m_app); }));
        QVERIFY2(!log.contains(u"failed"_s), qPrintable(log.matching(u"failed"_s).join(u'\n')));
        QVERIFY2(flags(u"Jobs"_s, uid).contains("\\Flagged"), flags(u"Jobs"_s, uid).constData());
        QCOMPARE(db->stored(u"inwork"_s).folderPath, std::optional<QString>(u"Jobs"_s));
        QCOMPARE(db->stored(u"insub"_s).folderPath, std::optional<QString>(u"Jobs.Sub"_s));
    }

    // A move into a folder that another client renames while the move waits
    // for the server lands in the folder under its new name: the row is
    // not left in that folder under the UID of the folder it came from,
    // which there names another message.
    void aMoveWaitingForAFolderRenamedMeanwhileLandsThere()
    {
        QCOMPARE(m_server.doveadmAs(u"alice"_s, {u"mailbox"_s, u"create"_s, u"Work"_s}), 0);
        QVERIFY(m_server.deliver(u"alice"_s, u"Work"_s, mail("inwork")));
        const QString uid = arrive(m_server, u"queued"_s, u"INBOX"_s);
        bool down = false;
        const std::shared_ptr<AccountManager> manager = managerOfAServerThatGoes(down);
        awaitTask(manager->connectAccount(m_account), std::chrono::seconds(60));
        test::DesktopState app(manager, test::processStore(), {}, test::withPropagation({.clock = m_clock}));
        QTRY_VERIFY_WITH_TIMEOUT(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Work'"_s) == 1, 30000);

        down = true;
        QCOMPARE(m_server.doveadm({u"kick"_s, u"alice"_s}), 0);
        db->execute(u"UPDATE messages SET folderPath = 'Work', isInbox = 0 WHERE id = 'queued'"_s);
        auto sent = app.propagateToServer({u"queued"_s}, u"Work"_s, {{u"queued"_s, {u"INBOX"_s, uid}}});
        QVERIFY(advanceClockUntil([&] { return sent.isReady() && propagationEnded(app); }));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM pending_server_changes"_s), 1);
        QCOMPARE(m_server.doveadm({u"mailbox"_s, u"rename"_s, u"-u"_s, u"alice"_s, u"Work"_s, u"Jobs"_s}), 0);

        LogRecorder log;
        down = false;
        QVERIFY(advanceClockUntil(
            [this] { return db->integer(u"SELECT COUNT(*) FROM pending_server_changes"_s) == 0; }));
        QVERIFY(log.contains(u"Folder Work was renamed to Jobs on the server"_s));
        QVERIFY2(!log.contains(u"permanently failed"_s), qPrintable(log.matching(u"failed"_s).join(u'\n')));
        QCOMPARE(uids(m_server, u"INBOX"_s), QStringList{});
        const QStringList held = uids(m_server, u"Jobs"_s);
        QCOMPARE(held.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(propagationEnded(app), 30000);
        awaitTask(manager->syncAccount(u"acct"_s), std::chrono::seconds(60));
        const Message queued = db->stored(u"queued"_s);
        QCOMPARE(queued.folderPath, std::optional<QString>(u"Jobs"_s));
        QVERIFY(queued.providerUID && held.contains(*queued.providerUID));
        QCOMPARE(db->integer(u"SELECT COUNT(DISTINCT providerUID) FROM messages WHERE folderPath = 'Jobs'"_s), 2);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), 2);
        while (m_clock->sleeperCount() > 0)
            m_clock->advanceToNextDeadline();
        app.cancelPropagationTasks();
        awaitTask(manager->shutdown());
    }

    // A delete whose server stays out of reach for the whole bound of its
    // tries is given up: its rows go back to INBOX, where the server still
    // keeps the messages, and the user is told. Once the server is back the
    // next pass finds every message of the server with its row, and the
    // store, the list and the sidebar's counts agree with the server.
    void aDeleteGivenUpWhileTheServerIsAwayIsPutBackAndSaid()
    {
        bool down = false;
        const std::shared_ptr<AccountManager> manager = managerOfAServerThatGoes(down);
        for (const QByteArray &tag : {"given"_ba, "stays"_ba})
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, mail(tag)));
        awaitTask(manager->connectAccount(m_account), std::chrono::seconds(60));
        awaitTask(manager->syncAccount(u"acct"_s), std::chrono::seconds(120));
        test::DesktopState app(manager, test::processStore(), {}, test::withPropagation({.clock = m_clock}));
        const QString given =
            db->row(u"SELECT id FROM messages WHERE messageIDRfc5322 = '<given@example.org>'"_s)->text(u"id"_s);

        down = true;
        QCOMPARE(m_server.doveadm({u"kick"_s, u"alice"_s}), 0);
        LogRecorder log;
        app.setSelectedMessageIDs({given});
        awaitTask(app.deleteSelected());
        QVERIFY(advanceClockUntil([&app] { return propagationEnded(app); }));
        const auto stored = [this] { return db->integer(u"SELECT COUNT(*) FROM pending_server_changes"_s); };
        QCOMPARE(stored(), 1);
        // Tried after every pass since the day before yesterday: the next
        // failed try reaches the bound.
        db->execute(u"UPDATE pending_server_changes SET attempts = ?, firstFailedAt = ?"_s,
                    {ServerPropagation::storedAttemptLimit - 1, QDateTime::currentDateTimeUtc().addDays(-2)});
        app.actions().replay(u"acct"_s);
        QVERIFY(advanceClockUntil([&app] { return propagationEnded(app); }));
        QCOMPARE(stored(), 0);
        QCOMPARE(log.count(u"Dropped the stored server change for "_s + given, QtWarningMsg), 1);
        QCOMPARE(app.transientError(),
                 std::optional(u"A move to 'Trash' could not reach the server and was given up; the message is back "
                               u"where it was"_s));
        const Message row = db->stored(given);
        QVERIFY(!row.isTrashed);
        QVERIFY(row.isInbox);
        QCOMPARE(row.folderPath, std::optional(u"INBOX"_s));

        // The server is back: the account connects again by itself and its
        // pass leaves store and server agreeing.
        down = false;
        bool passed = false;
        QObject::connect(manager.get(), &AccountManager::syncPassSucceeded, &app, [&passed] { passed = true; });
        QVERIFY(advanceClockUntil([&passed] { return passed; }));
        QCOMPARE(uids(m_server, u"INBOX"_s).size(), 2);
        QCOMPARE(uids(m_server, u"Trash"_s).size(), 0);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'INBOX' AND isTrashed = 0"_s), 2);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isInbox = 1"_s), 2);
        MessageStore &messages = test::processRepository().messages();
        const QList<Account> accounts{m_account};
        for (const ViewSelection &view : {ViewSelection::accountFolder(u"acct"_s, u"INBOX"_s),
                                          ViewSelection::unified(ViewSelection::Unified::inboxes)}) {
            QCOMPARE(awaitTask(messages.countMessagesForFolderPath(view, accounts)), qint64(2));
            QCOMPARE(awaitTask(messages.fetchMessagesForFolderPath(view, accounts)).size(), 2);
        }
        QCOMPARE(awaitTask(DatabaseManager::shared().countUnreadMessages()), qint64(2));

        while (m_clock->sleeperCount() > 0)
            m_clock->advanceToNextDeadline();
        app.cancelPropagationTasks();
        awaitTask(manager->shutdown());
    }

    // The program ends (a quit, a crash, a kill) right after a large delete
    // was written here: by then the server change of every message it
    // trashed is stored, so the next start carries out the whole delete, and
    // its pass leaves each message in the server's Trash with its row there
    // and the store's counts agreeing with the server's.
    void aDeleteCutOffByTheProgramsEndIsCarriedOutAtTheNextStart()
    {
        constexpr int count = 60;
        for (int i = 0; i < count; ++i)
            QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, mail("cut" + QByteArray::number(i))));
        bool down = false;
        const auto inboxRows = [this] {
            QSet<QString> ids;
            for (const Row &row : db->rows(u"SELECT id FROM messages WHERE accountID = 'acct' AND folderPath = "
                                           u"'INBOX' AND isTrashed = 0"_s))
                ids.insert(row.text(u"id"_s));
            return ids;
        };
        {
            const std::shared_ptr<AccountManager> manager = managerOfAServerThatGoes(down);
            awaitTask(manager->connectAccount(m_account), std::chrono::seconds(60));
            awaitTask(manager->syncAccount(u"acct"_s), std::chrono::seconds(120));
            test::DesktopState app(manager, test::processStore(), {}, test::withPropagation({.clock = m_clock}));
            const QSet<QString> ids = inboxRows();
            QCOMPARE(ids.size(), count);
            app.setSelectedMessageIDs(ids);
            // The program ends as soon as the rows are trashed here: its
            // store takes no more work, and its server work stops.
            const QMetaObject::Connection ends = QObject::connect(
                &test::processRepository().changes(), &MessageChanges::changed, &app,
                [&ids](const MessageChange &change) {
                    if (!change.fromServer && QSet<QString>(change.ids.cbegin(), change.ids.cend()) == ids)
                        AppLifecycle::shared().markTerminating();
                });
            awaitTask(app.deleteSelected());
            QObject::disconnect(ends);
            QVERIFY(AppLifecycle::shared().isTerminating());
            app.cancelPropagationTasks();
            QTRY_VERIFY_WITH_TIMEOUT(propagationEnded(app), 30000);
            AppLifecycle::shared().resetForTesting();
            QCOMPARE(inboxRows().size(), 0);
            awaitTask(manager->shutdown());
        }
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM pending_server_changes"_s), count);

        // The next start: its first pass sends what was stored.
        const std::shared_ptr<AccountManager> manager = managerOfAServerThatGoes(down);
        test::DesktopState app(manager, test::processStore(), {}, test::withPropagation({.clock = m_clock}));
        awaitTask(manager->connectAccount(m_account), std::chrono::seconds(60));
        awaitTask(manager->syncAccount(u"acct"_s), std::chrono::seconds(120));
        QVERIFY(advanceClockUntil([this, &app] {
            return propagationEnded(app) && db->integer(u"SELECT COUNT(*) FROM pending_server_changes"_s) == 0;
        }));
        awaitTask(manager->syncAccount(u"acct"_s), std::chrono::seconds(120));
        const QStringList inbox = uids(m_server, u"INBOX"_s);
        const QStringList trash = uids(m_server, u"Trash"_s);
        QCOMPARE(inboxRows().size(), inbox.size());
        QCOMPARE(trash.size(), count);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'acct' AND folderPath = 'Trash' "
                             u"AND isTrashed = 1 AND providerUID IS NOT NULL"_s),
                 qint64(count));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isInbox = 1"_s), 0);

        while (m_clock->sleeperCount() > 0)
            m_clock->advanceToNextDeadline();
        app.cancelPropagationTasks();
        awaitTask(manager->shutdown());
    }

    // A snoozed message that wakes is new mail again on the server too: its
    // \Seen goes, so the next flag sync (or a restored backup) keeps it
    // unread.
    void aWokenMessageIsUnreadOnTheServerToo()
    {
        const QString uid = arrive(m_server, u"woken"_s, u"INBOX"_s);
        QCOMPARE(m_server.doveadm({u"flags"_s, u"add"_s, u"-u"_s, u"alice"_s, u"\\Seen"_s, u"mailbox"_s, u"INBOX"_s,
                                   u"uid"_s, uid}),
                 0);
        db->execute(u"UPDATE messages SET isRead = 1, snoozedUntil = ? WHERE id = 'woken'"_s,
                    {QDateTime::currentDateTimeUtc().addSecs(-60)});
        QVERIFY(flags(u"INBOX"_s, uid).contains("\\Seen"));
        QCOMPARE(awaitTask(m_app->actions().wakeSnoozed()), QStringList{u"woken"_s});
        QVERIFY(!db->stored(u"woken"_s).isRead);
        for (const AccountTaskHandle &task : m_app->propagationTasks())
            awaitTask(task.finished(), std::chrono::seconds(60));
        QVERIFY2(!flags(u"INBOX"_s, uid).contains("\\Seen"), flags(u"INBOX"_s, uid).constData());
    }

    // A connection the server dropped: the flag change finds the provider
    // unhealthy, the account manager connects the account again, and the
    // flag reaches the server without a notice.
    void flagChangeAfterTheServerDroppedTheConnection()
    {
        const QString uid = arrive(m_server, u"kick"_s, u"INBOX"_s);
        AccountManagerServices services;
        services.createProvider = [this](Account account) -> orvane::Task<std::shared_ptr<MailProvider>> {
            co_return dovecotProvider(m_server, account.id);
        };
        AccountManager manager(DatabaseManager::shared(), test::processRepository().changes(), nullptr, services);
        installSyncEngines(manager);
        manager.replaceAccounts(QList<Account>{m_account});
        awaitTask(manager.connectAccount(m_account), std::chrono::seconds(60));
        std::shared_ptr<MailProvider> first = manager.providerFor(u"acct"_s);
        QVERIFY(first);

        QCOMPARE(m_server.doveadm({u"kick"_s, u"alice"_s}), 0);
        std::optional<QString> notice;
        auto propagation = std::make_shared<ServerPropagation>(
            DatabaseManager::shared(), test::processRepository().changes(),
            ServerPropagation::Host{&manager, [this] { return std::static_pointer_cast<net::ContinuousClock>(m_clock); },
                                    [&notice](QString text) { notice = text; }, {}});
        LogRecorder log;
        // The provider may notice the drop only when its next command fails;
        // the attempt after that wait then finds it unhealthy.
        bool done = false;
        auto run = [](std::shared_ptr<ServerPropagation> p, bool *flag) -> orvane::Task<> {
            co_await p->propagateFlag(u"kick"_s, MessageFlag::starred, true, std::nullopt, {});
            *flag = true;
        }(propagation, &done);
        QVERIFY(advanceClockUntil([&done] { return done; }));
        awaitTask(std::move(run));
        QCOMPARE(log.count(u"Provider unhealthy for acct on flag attempt"_s), 1);
        QVERIFY(!log.contains(u"permanently failed"_s));
        QVERIFY(manager.providerFor(u"acct"_s) && manager.providerFor(u"acct"_s) != first);
        QVERIFY2(flags(u"INBOX"_s, uid).contains("\\Flagged"), flags(u"INBOX"_s, uid).constData());
        QCOMPARE(notice, std::nullopt);
        awaitTask(manager.shutdown());
        // The provider of the other tests went with the kick as well.
        awaitTask(m_provider->disconnect());
        connect(m_server);
    }

    // Without MOVE the move is a copy, a \Deleted store and an expunge; the
    // row still learns the new UID from the copy's answer.
    void moveWithoutMoveCapability()
    {
        DovecotServer plain;
        QString error;
        QVERIFY2(plain.start(&error, {u"--without-capability"_s, u"MOVE"_s}), qPrintable(error));
        awaitTask(m_provider->disconnect());
        connect(plain);
        const QString uid = arrive(plain, u"copy"_s, u"INBOX"_s);
        QVERIFY(!uid.isEmpty());
        LogRecorder log;
        awaitTask(m_app->propagateToServer({u"copy"_s}, u"Archive"_s));
        QVERIFY2(!log.contains(u"attempt"_s), qPrintable(log.matching(u"attempt"_s).join(u'\n')));
        QCOMPARE(uids(plain, u"INBOX"_s), QStringList());
        const QStringList archived = uids(plain, u"Archive"_s);
        QCOMPARE(archived.size(), 1);
        QCOMPARE(db->stored(u"copy"_s).providerUID, std::optional<QString>(archived.first()));

        // Another client moved the next one to Trash first: the copy finds
        // nothing to copy and the expunge removes nothing, so it was not
        // moved, and the row stays where the server no longer keeps it for
        // the next pass to place.
        const QString taken = arrive(plain, u"taken"_s, u"INBOX"_s);
        QCOMPARE(plain.doveadm({u"move"_s, u"-u"_s, u"alice"_s, u"Trash"_s, u"mailbox"_s, u"INBOX"_s, u"uid"_s, taken}),
                 0);
        awaitTask(m_app->propagateToServer({u"taken"_s}, u"Archive"_s));
        QCOMPARE(uids(plain, u"Archive"_s), archived);
        QCOMPARE(uids(plain, u"Trash"_s).size(), 1);
        QCOMPARE(db->stored(u"taken"_s).folderPath, std::optional<QString>(u"INBOX"_s));
        QCOMPARE(db->stored(u"taken"_s).providerUID, std::optional<QString>(taken));
        QVERIFY2(m_app->transientError().value_or(QString()).startsWith(
                     u"The server refused to move the message to 'Archive':"_s),
                 qPrintable(m_app->transientError().value_or(QString())));
        awaitTask(m_provider->disconnect());
        connect(m_server);
    }
};
ORVANE_TEST_CLASS(PropagationDovecotTests)

#include "PropagationDovecotTests.moc"
