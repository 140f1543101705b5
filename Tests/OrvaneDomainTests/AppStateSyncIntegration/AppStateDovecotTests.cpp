#include "AppStateEngines.h"
#include "DovecotProvider.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"

#include <QTcpServer>
#include <QTest>

using namespace orvane;
using namespace orvane::imap;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray plainMessage(const QString &tag)
{
    return "From: Anna <anna@example.org>\r\nTo: alice@example.org\r\nSubject: " + tag.toUtf8() +
           "\r\nMessage-ID: <" + tag.toUtf8() + "@example.org>\r\nDate: Tue, 14 Nov 2023 09:10:00 +0100\r\n\r\n"
           "Hello.\r\n";
}

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

// The application state's sync, folder and emptying operations over real
// Dovecot accounts, through the account manager's own sync pass and the
// encrypted database.
class AppStateDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<AppState> m_state;
    // The badge hook hands the counts on to it, when a test sets it.
    std::function<void(qint64)> m_badgeHook;
    QHash<QString, std::shared_ptr<IMAPProvider>> m_providers;

    Account addUser(const QString &user)
    {
        Account account = db->addAccount(user);
        auto provider = dovecotProvider(m_server, user, user);
        awaitTask(provider->connect());
        m_providers.insert(user, provider);
        m_state->accountManager().adoptProvider(user, provider);
        return account;
    }

    void publish(const QList<Account> &accounts)
    {
        m_state->setAccounts(accounts);
        m_state->accountManager().replaceAccounts(accounts);
    }

    int doveadm(const QString &user, const QStringList &arguments, QByteArray *output = nullptr)
    {
        return m_server.doveadm(QStringList{arguments.first(), arguments.at(1), u"-u"_s, user} + arguments.mid(2), {},
                                output);
    }

    QStringList serverMailboxes(const QString &user)
    {
        QByteArray output;
        doveadm(user, {u"mailbox"_s, u"list"_s}, &output);
        return QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts);
    }

    QStringList listedPaths(const QString &accountID)
    {
        QStringList paths;
        for (const MailFolder &folder : m_state->serverFoldersPerAccount().value(accountID))
            paths.append(folder.fullPath);
        return paths;
    }

    // The folder at `path` in the account's cached list, read from the server.
    std::optional<MailFolder> listedFolder(const QString &accountID, const QString &path)
    {
        awaitTask(m_state->fetchServerFolders(accountID));
        for (const MailFolder &folder : m_state->serverFoldersPerAccount().value(accountID))
            if (folder.fullPath == path)
                return folder;
        return std::nullopt;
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
        m_badgeHook = nullptr;
        AppState::PlatformHooks hooks;
        hooks.dockBadgeUpdate = [this](qint64 count) {
            if (m_badgeHook)
                m_badgeHook(count);
        };
        m_state = std::make_unique<AppState>(test::desktopAccountManager(), test::processStore(), std::move(hooks));
        m_state->installPermanentSyncCallback();
    }

private Q_SLOTS:
    void cleanup()
    {
        // Shutdown stops the background body fetches before the engines go.
        AccountManager &manager = m_state->accountManager();
        awaitTask(manager.shutdown());
        QTRY_VERIFY(!manager.coordinatorTask().has_value() && manager.bodyFetchTasks().isEmpty());
        for (const auto &provider : std::as_const(m_providers))
            awaitTask(provider->disconnect());
        m_providers.clear();
        m_state.reset();
        for (const QString &user : {u"alice"_s, u"bob"_s}) {
            doveadm(user, {u"expunge"_s, u"mailbox"_s, u"*"_s, u"all"_s});
            for (const QString &mailbox : {u"Archive.Projects"_s, u"Archive.Plans"_s, u"Archive"_s, u"Gone"_s, u"Über"_s})
                doveadm(user, {u"mailbox"_s, u"delete"_s, mailbox});
        }
        orvane::logging::setDebugLoggingEnabled(false);
    }

    void syncAllCountsAnAccountThatCannotConnect()
    {
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(u"a1"_s)));
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(u"a2"_s)));
        QVERIFY(m_server.deliver(u"bob"_s, u"INBOX"_s, plainMessage(u"b1"_s)));
        const Account alice = addUser(u"alice"_s), bob = addUser(u"bob"_s);
        Account closed = db->addAccount(u"closed"_s);
        closed.imapHost = u"127.0.0.1"_s;
        closed.imapPort = closedPort();
        db->execute(u"UPDATE accounts SET imapHost = ?, imapPort = ? WHERE id = 'closed'"_s,
                    {closed.imapHost, closed.imapPort});
        awaitTask(KeychainManager::shared().save(providerRecipes::passwordKey(closed), u"secret"_s));
        publish({alice, bob, closed});

        QList<qint64> badges;
        m_badgeHook = [&](qint64 count) { badges.append(count); };
        LogRecorder log;
        awaitTask(m_state->syncAllAccounts(), std::chrono::seconds(120));
        const auto &statuses = m_state->syncStatusPerAccount();
        QCOMPARE(statuses.value(u"alice"_s).kind, SyncStatus::Kind::succeeded);
        QCOMPARE(statuses.value(u"bob"_s).kind, SyncStatus::Kind::succeeded);
        QCOMPARE(statuses.value(u"closed"_s).kind, SyncStatus::Kind::failed);
        QCOMPARE(m_state->globalSyncStatus().kind, SyncStatus::Kind::succeeded);
        QCOMPARE(log.count(u"Full sync completed — 2/3 accounts synced"_s), 1);

        // The counts are the database's own grouping of unread inbox mail.
        QHash<QString, qint64> expected;
        for (const Row &row : db->rows(u"SELECT accountID, COUNT(*) AS cnt FROM messages WHERE isRead = 0 AND "
                                       "isInbox = 1 AND isTrashed = 0 GROUP BY accountID"_s))
            expected.insert(row.text(u"accountID"_s), row.integer(u"cnt"_s));
        QCOMPARE(expected, (QHash<QString, qint64>{{u"alice"_s, 2}, {u"bob"_s, 1}}));
        QCOMPARE(m_state->unreadCountPerAccount(), expected);
        QCOMPARE(badges.last(), 3);

        // Every account failing fails the run with one account's message.
        awaitTask(m_providers.value(u"alice"_s)->disconnect());
        awaitTask(m_providers.value(u"bob"_s)->disconnect());
        publish({closed});
        awaitTask(m_state->syncAllAccounts(), std::chrono::seconds(120));
        QCOMPARE(m_state->globalSyncStatus().kind, SyncStatus::Kind::failed);
        QCOMPARE(m_state->globalSyncStatus().message, statuses.value(u"closed"_s).message);
    }

    // A folder another client deletes on the server leaves the sidebar's
    // list with the pass that finds it gone, and its mail goes with it.
    void aFolderDeletedElsewhereLeavesTheList()
    {
        const Account alice = addUser(u"alice"_s);
        publish({alice});
        QCOMPARE(doveadm(u"alice"_s, {u"mailbox"_s, u"create"_s, u"Gone"_s}), 0);
        QVERIFY(m_server.deliver(u"alice"_s, u"Gone"_s, plainMessage(u"g1"_s)));
        awaitTask(m_state->accountManager().syncAccount(u"alice"_s), std::chrono::seconds(60));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Gone'"_s), 1);
        awaitTask(m_state->fetchServerFolders(u"alice"_s));
        QVERIFY(listedPaths(u"alice"_s).contains(u"Gone"_s));

        QCOMPARE(doveadm(u"alice"_s, {u"mailbox"_s, u"delete"_s, u"-r"_s, u"Gone"_s}), 0);
        awaitTask(m_state->accountManager().syncAccount(u"alice"_s), std::chrono::seconds(60));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Gone'"_s), 0);
        QTRY_VERIFY(m_state->serverFoldersPerAccount().contains(u"alice"_s));
        QVERIFY(!listedPaths(u"alice"_s).contains(u"Gone"_s));
        QVERIFY(listedPaths(u"alice"_s).contains(u"INBOX"_s));
    }

    void foldersAreCreatedRenamedAndDeletedOnTheServer()
    {
        const Account alice = addUser(u"alice"_s);
        publish({alice});
        QCOMPARE(doveadm(u"alice"_s, {u"mailbox"_s, u"create"_s, u"Archive"_s}), 0);
        awaitTask(m_state->fetchServerFolders(u"alice"_s));
        QVERIFY(listedPaths(u"alice"_s).contains(u"Archive"_s));

        const MailFolder created = awaitTask(m_state->createFolder(u"Projects"_s, u"Archive"_s, u"alice"_s));
        QCOMPARE(created.fullPath, u"Archive.Projects"_s);
        QVERIFY(serverMailboxes(u"alice"_s).contains(u"Archive.Projects"_s));
        QVERIFY(!m_state->serverFoldersPerAccount().contains(u"alice"_s));
        awaitTask(m_state->fetchServerFolders(u"alice"_s));
        QVERIFY(listedPaths(u"alice"_s).contains(u"Archive.Projects"_s));

        // A folder's messages stay local when it is deleted; emptying removes them.
        QVERIFY(m_server.deliver(u"alice"_s, u"Archive.Projects"_s, plainMessage(u"p1"_s)));
        Message local = makeMessage(u"local"_s, u"alice"_s);
        local.folderPath = u"Archive.Plans"_s;
        db->insert(local);

        const MailFolder renamed = awaitTask(m_state->renameFolder(created, u"Plans"_s, u"alice"_s));
        QCOMPARE(renamed.fullPath, u"Archive.Plans"_s);
        QVERIFY(serverMailboxes(u"alice"_s).contains(u"Archive.Plans"_s));
        QVERIFY(!serverMailboxes(u"alice"_s).contains(u"Archive.Projects"_s));
        awaitTask(m_state->fetchServerFolders(u"alice"_s));
        QVERIFY(listedPaths(u"alice"_s).contains(u"Archive.Plans"_s));

        awaitTask(m_state->emptyFolder(renamed, u"alice"_s));
        QByteArray status;
        m_server.doveadm({u"mailbox"_s, u"status"_s, u"-u"_s, u"alice"_s, u"messages"_s, u"Archive.Plans"_s}, {},
                         &status);
        QVERIFY2(status.trimmed().endsWith(" messages=0"), status.constData());
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), 0);

        db->insert(local);
        awaitTask(m_state->deleteFolder(renamed, u"alice"_s));
        QVERIFY(!serverMailboxes(u"alice"_s).contains(u"Archive.Plans"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), 1);
        awaitTask(m_state->fetchServerFolders(u"alice"_s));
        QVERIFY(!listedPaths(u"alice"_s).contains(u"Archive.Plans"_s));

        // Without a provider nothing is tried.
        bool refused = false;
        try {
            awaitTask(m_state->deleteFolder(renamed, u"nobody"_s));
        } catch (const MailProviderError &error) {
            refused = error.kind() == MailProviderError::Kind::notConnected;
        }
        QVERIFY(refused);
    }

    // The counts and the badge follow what the user does here, not only
    // the next sync: rejecting a held sender takes its unread mail out of
    // both accounts' inboxes, the undo brings it back, and emptying one
    // inbox leaves only the other account's mail counted.
    void theUnreadCountsFollowTheUsersOwnChanges()
    {
        const Account alice = addUser(u"alice"_s), bob = addUser(u"bob"_s);
        publish({alice, bob});
        for (const QString &user : {u"alice"_s, u"bob"_s}) {
            QVERIFY(m_server.deliver(user, u"INBOX"_s, plainMessage(u"held-"_s + user)));
            QVERIFY(m_server.deliver(user, u"INBOX"_s, plainMessage(u"kept-"_s + user)));
        }
        QList<qint64> badges;
        m_badgeHook = [&](qint64 count) { badges.append(count); };
        awaitTask(m_state->syncAccount(alice), std::chrono::seconds(60));
        awaitTask(m_state->syncAccount(bob), std::chrono::seconds(60));
        QCOMPARE(m_state->unreadCountPerAccount(), (QHash<QString, qint64>{{u"alice"_s, 2}, {u"bob"_s, 2}}));
        QCOMPARE(badges.last(), 4);

        // The screener held the sender's first mail in both accounts.
        db->execute(u"UPDATE messages SET fromAddress = 'pest@example.test', screenerStatus = 'pending' "
                    "WHERE subject LIKE 'held-%'"_s);
        for (const QString &user : {u"alice"_s, u"bob"_s})
            db->execute(u"INSERT INTO screener_queue (id, senderEmail, accountID, receivedAt, decision) "
                        "VALUES (?, 'pest@example.test', ?, '2026-01-01T00:00:00Z', 'pending')"_s,
                        {u"queued-"_s + user, user});
        awaitTask(m_state->rejectScreenerSender(u"Pest@Example.test"_s), std::chrono::seconds(60));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isTrashed = 1"_s), 2);
        QTRY_COMPARE(m_state->unreadCountPerAccount(), (QHash<QString, qint64>{{u"alice"_s, 1}, {u"bob"_s, 1}}));
        QTRY_COMPARE(badges.last(), 2);

        awaitTask(m_state->undoLastAction(), std::chrono::seconds(60));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE isTrashed = 1"_s), 0);
        QTRY_COMPARE(m_state->unreadCountPerAccount(), (QHash<QString, qint64>{{u"alice"_s, 2}, {u"bob"_s, 2}}));
        QTRY_COMPARE(badges.last(), 4);

        const std::optional<MailFolder> inbox = listedFolder(u"alice"_s, u"INBOX"_s);
        QVERIFY(inbox);
        awaitTask(m_state->emptyFolder(*inbox, u"alice"_s), std::chrono::seconds(60));
        QTRY_COMPARE(m_state->unreadCountPerAccount(), (QHash<QString, qint64>{{u"bob"_s, 2}}));
        QTRY_COMPARE(badges.last(), 2);
    }

    // A folder whose name has a capital beyond A to Z loses its local mail
    // with the server's when it is emptied.
    void emptyingAFolderNamedBeyondAsciiRemovesItsLocalMail()
    {
        const Account alice = addUser(u"alice"_s);
        publish({alice});
        QCOMPARE(doveadm(u"alice"_s, {u"mailbox"_s, u"create"_s, u"Über"_s}), 0);
        QVERIFY(m_server.deliver(u"alice"_s, u"Über"_s, plainMessage(u"u1"_s)));
        QVERIFY(m_server.deliver(u"alice"_s, u"Über"_s, plainMessage(u"u2"_s)));
        awaitTask(m_state->accountManager().syncAccount(u"alice"_s), std::chrono::seconds(60));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Über'"_s), 2);
        const std::optional<MailFolder> folder = listedFolder(u"alice"_s, u"Über"_s);
        QVERIFY(folder);

        awaitTask(m_state->emptyFolder(*folder, u"alice"_s), std::chrono::seconds(60));
        QVERIFY(m_server.uids(u"alice"_s, u"Über"_s).isEmpty());
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), 0);
    }

    void emptyAllTrashGoesOnPastAFailingAccount()
    {
        // The first account cannot list its folders; alice still gets emptied.
        Account broken = db->addAccount(u"broken"_s);
        auto unreachable = std::make_shared<IMAPProvider>(
            u"broken"_s, u"127.0.0.1"_s, closedPort(), true, u"broken"_s,
            IMAPProvider::IMAPAuthMethod::withPassword(u"x"_s), nullptr);
        m_state->accountManager().adoptProvider(u"broken"_s, unreachable);
        const Account alice = addUser(u"alice"_s);
        publish({broken, alice});
        for (const QString &tag : {u"t1"_s, u"t2"_s, u"t3"_s})
            QVERIFY(m_server.deliver(u"alice"_s, u"Trash"_s, plainMessage(tag)));
        awaitTask(m_state->syncAccount(alice), std::chrono::seconds(60));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Trash'"_s), 3);
        Message draft = makeMessage(u"draft"_s, u"alice"_s);
        draft.folderPath = u"Trash"_s;
        draft.isDraft = true;
        db->insert(draft);

        LogRecorder log;
        awaitTask(m_state->emptyAllTrash(), std::chrono::seconds(60));
        QCOMPARE(log.count(u"emptyAll trash failed for broken: "_s), 1);
        QByteArray status;
        m_server.doveadm({u"mailbox"_s, u"status"_s, u"-u"_s, u"alice"_s, u"messages"_s, u"Trash"_s}, {}, &status);
        QVERIFY2(status.trimmed().endsWith(" messages=0"), status.constData());
        QCOMPARE(log.count(u"emptyFolder: removed 3 local messages for folder 'Trash'"_s), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Trash'"_s), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id = 'draft'"_s), 1);
    }

    // Emptying the trash takes out only the mail the server let go of: a
    // message whose other copy another client put in the trash stays in the
    // inbox, here as on the server, and stays there after the next sync.
    void emptyingTheTrashKeepsTheMailOtherFoldersStillHold()
    {
        const Account alice = addUser(u"alice"_s);
        publish({alice});
        QVERIFY(m_server.deliver(u"alice"_s, u"INBOX"_s, plainMessage(u"kept"_s)));
        QVERIFY(m_server.deliver(u"alice"_s, u"Trash"_s, plainMessage(u"binned"_s)));
        awaitTask(m_state->accountManager().syncAccount(u"alice"_s), std::chrono::seconds(60));
        QCOMPARE(m_server.doveadm({u"copy"_s, u"-u"_s, u"alice"_s, u"Trash"_s, u"mailbox"_s, u"INBOX"_s, u"all"_s}),
                 0);
        awaitTask(m_state->accountManager().syncAccount(u"alice"_s), std::chrono::seconds(60));
        const auto subjects = [&] {
            QStringList found;
            for (const Row &row : db->rows(u"SELECT subject FROM messages ORDER BY subject"_s))
                found.append(row.text(u"subject"_s));
            return found;
        };
        QCOMPARE(subjects(), (QStringList{u"binned"_s, u"kept"_s}));

        awaitTask(m_state->emptyAllTrash(), std::chrono::seconds(60));
        QByteArray status;
        m_server.doveadm({u"mailbox"_s, u"status"_s, u"-u"_s, u"alice"_s, u"messages"_s, u"INBOX"_s}, {}, &status);
        QVERIFY2(status.trimmed().endsWith(" messages=1"), status.constData());
        const auto inInbox = [&] {
            return db->integer(u"SELECT COUNT(*) FROM messages WHERE subject = 'kept' AND folderPath = 'INBOX' "
                               "AND isInbox = 1 AND labels NOT LIKE '%\"TRASH\"%'"_s);
        };
        QCOMPARE(subjects(), QStringList{u"kept"_s});
        QCOMPARE(inInbox(), 1);
        awaitTask(m_state->accountManager().syncAccount(u"alice"_s), std::chrono::seconds(60));
        QCOMPARE(subjects(), QStringList{u"kept"_s});
        QCOMPARE(inInbox(), 1);
    }
};
ORVANE_TEST_CLASS(AppStateDovecotTests)

#include "AppStateDovecotTests.moc"
