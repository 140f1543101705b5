#include "AppStateEngines.h"
#include "DovecotProvider.h"
#include "ProcessViewServices.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "TestServers.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/Accounts/AccountProviderRecipes.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneNetwork/IMAP/IMAPProvider.h"
#include "OrvaneUI/Sidebar/SidebarViewModel.h"

#include <QTest>

using namespace orvane;
using namespace orvane::imap;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray plainMessage(const QString &tag)
{
    return "From: Anna <anna@example.org>\r\nTo: someone@example.org\r\nSubject: " + tag.toUtf8()
        + "\r\nMessage-ID: <" + tag.toUtf8() + "@example.org>\r\nDate: Tue, 14 Nov 2023 09:10:00 +0100\r\n\r\n"
          "Hello.\r\n";
}

std::optional<SidebarRow> rowWithKey(const QList<SidebarRow> &rows, const QString &key)
{
    for (const SidebarRow &row : rows) {
        if (row.key == key)
            return row;
    }
    return std::nullopt;
}

} // namespace

// The sidebar over real Dovecot accounts (with "/" as the hierarchy
// separator), the real encrypted database and the application state's own
// folder commands.
class SidebarDovecotTests : public RepositoryTestCase {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<test::DesktopState> m_state;
    std::unique_ptr<SidebarViewModel> m_sidebar;
    QHash<QString, std::shared_ptr<IMAPProvider>> m_providers;
    // The tasks the state itself keeps running.
    int m_stateTasks = 0;

    Account addUser(const QString &user, qint64 sortOrder = 0)
    {
        Account account = db->addAccount(user, EmailProvider::imap, sortOrder);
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

    SidebarViewModel &sidebar()
    {
        if (!m_sidebar)
            m_sidebar = std::make_unique<SidebarViewModel>(test::processViewServices(*m_state), UserDefaults::standard(),
                                                           SidebarViewModel::Services{});
        return *m_sidebar;
    }

    int doveadm(const QString &user, const QStringList &command) { return m_server.doveadmAs(user, command); }
    QStringList serverMailboxes(const QString &user) { return m_server.mailboxes(user); }

    qint64 serverMessages(const QString &user, const QString &mailbox)
    {
        QByteArray output;
        m_server.doveadmAs(user, {u"mailbox"_s, u"status"_s, u"messages"_s, mailbox}, &output);
        return output.trimmed().split('=').last().toLongLong();
    }

    QList<SidebarRow> serverFolderRows(const QString &accountID)
    {
        QList<SidebarRow> out;
        for (const SidebarRow &row : sidebar().rows()) {
            if (row.kind == SidebarRow::Kind::serverFolder && row.accountID == accountID)
                out.append(row);
        }
        return out;
    }

    // alice's local rows in one folder.
    qint64 rowsAt(const QString &path)
    {
        return db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'alice' AND folderPath = ?"_s, {path});
    }

    // alice, published, with each of `mailboxes` holding one message per
    // tag, synced.
    Account aliceWithMail(const QStringList &mailboxes, const QStringList &tags)
    {
        const Account alice = addUser(u"alice"_s);
        publish({alice});
        for (const QString &mailbox : mailboxes) {
            if (mailbox != u"INBOX"_s)
                doveadm(u"alice"_s, {u"mailbox"_s, u"create"_s, mailbox});
            for (const QString &tag : tags)
                m_server.deliver(u"alice"_s, mailbox, plainMessage(mailbox + tag));
        }
        awaitTask(m_state->syncAccount(alice), std::chrono::seconds(60));
        return alice;
    }

    MailFolder listedFolder(const QString &accountID, const QString &fullPath)
    {
        for (const MailFolder &folder : m_state->serverFoldersPerAccount().value(accountID)) {
            if (folder.fullPath == fullPath)
                return folder;
        }
        return {};
    }

protected:
    void setUpClass() override
    {
        QString error;
        QVERIFY2(m_server.start(&error, {u"--separator"_s, u"/"_s}), qPrintable(error));
    }

    void seed() override
    {
        KeychainManager::resetFallbackStorageForTesting();
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        m_state->installPermanentSyncCallback();
        m_stateTasks = orvane::runningDetachedTasks();
    }

private Q_SLOTS:
    void cleanup()
    {
        m_sidebar.reset();
        AccountManager &manager = m_state->accountManager();
        awaitTask(manager.shutdown());
        QTRY_VERIFY(!manager.coordinatorTask().has_value() && manager.bodyFetchTasks().isEmpty());
        for (const auto &provider : std::as_const(m_providers))
            awaitTask(provider->disconnect());
        m_providers.clear();
        // A folder fetch the sidebar started runs on the state: it ends first.
        QTRY_VERIFY_WITH_TIMEOUT(orvane::runningDetachedTasks() <= m_stateTasks, 30000);
        m_state.reset();
        for (const QString &user : {u"alice"_s, u"bob"_s}) {
            doveadm(user, {u"expunge"_s, u"mailbox"_s, u"*"_s, u"all"_s});
            for (const QString &mailbox : {u"Projects/2024"_s, u"Projects"_s, u"Parent/Child"_s, u"[Gmail]/Spam"_s,
                                           u"CATEGORY_Promo"_s, u"Old"_s, u"New"_s, u"Caf\u00e9 \u00dcbersicht"_s,
                                           u"A/B"_s, u"A"_s, u"Taken"_s, u"projects"_s, u"Mine"_s, u"Elsewhere"_s})
                doveadm(user, {u"mailbox"_s, u"delete"_s, mailbox});
        }
    }

    // What an opened account lists of the server's folders: its own folders
    // in code-point order with a child one step in, without the standard
    // ones, Gmail's system folders or category folders. (Dovecot does not
    // list a parent that only exists through its child.)
    void openedAccountListsTheServersOwnFolders()
    {
        for (const QString &mailbox : {u"Projects"_s, u"Projects/2024"_s, u"Parent/Child"_s, u"[Gmail]/Spam"_s,
                                       u"CATEGORY_Promo"_s})
            QCOMPARE(doveadm(u"alice"_s, {u"mailbox"_s, u"create"_s, mailbox}), 0);
        publish({addUser(u"alice"_s)});
        sidebar().toggleAccountExpansion(u"alice"_s);
        QTRY_VERIFY_WITH_TIMEOUT(m_state->serverFoldersPerAccount().contains(u"alice"_s), 30000);
        QVERIFY(!listedFolder(u"alice"_s, u"[Gmail]/Spam"_s).id.isEmpty());
        QVERIFY(!listedFolder(u"alice"_s, u"CATEGORY_Promo"_s).id.isEmpty());

        const QList<SidebarRow> rows = serverFolderRows(u"alice"_s);
        QStringList paths;
        for (const SidebarRow &row : rows)
            paths.append(row.selectionTag);
        QCOMPARE(paths, (QStringList{u"alice/Parent/Child"_s, u"alice/Projects"_s, u"alice/Projects/2024"_s}));
        QCOMPARE(rows.at(2).title, u"2024"_s);
        QCOMPARE(rows.at(2).indent - rows.at(1).indent, 12);
        QCOMPARE(rows.at(1).icon, u"folder.fill"_s);
        QCOMPARE(rows.at(2).icon, u"folder"_s);
    }

    // Rename trims the name and reaches the server; Delete removes the folder there.
    void renameAndDeleteReachTheServer()
    {
        QCOMPARE(doveadm(u"alice"_s, {u"mailbox"_s, u"create"_s, u"Old"_s}), 0);
        publish({addUser(u"alice"_s)});
        awaitTask(m_state->fetchServerFolders(u"alice"_s));
        SidebarViewModel &vm = sidebar();
        vm.beginRename(listedFolder(u"alice"_s, u"Old"_s), u"alice"_s);
        QVERIFY(vm.renameSheetOpen());
        vm.setRenameText(u"  New  "_s);
        QVERIFY(vm.canRename());
        awaitTask(vm.commitFolderRename(), std::chrono::seconds(30));
        QVERIFY(!vm.renameSheetOpen());
        const QString failure = m_state->transientError().value_or(QString());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QStringList afterRename = serverMailboxes(u"alice"_s);
        QVERIFY2(afterRename.contains(u"New"_s) && !afterRename.contains(u"Old"_s), qPrintable(afterRename.join(u',')));
        QVERIFY(!listedFolder(u"alice"_s, u"New"_s).id.isEmpty());

        awaitTask(vm.deleteServerFolder(listedFolder(u"alice"_s, u"New"_s), u"alice"_s), std::chrono::seconds(30));
        QVERIFY(!serverMailboxes(u"alice"_s).contains(u"New"_s));
        QVERIFY(listedFolder(u"alice"_s, u"New"_s).id.isEmpty());
    }

    // A folder holding synced mail, renamed here, then deleted here: the
    // local rows follow what the server holds.
    void folderChangesKeepLocalRowsWithTheServer()
    {
        const Account alice = aliceWithMail({u"Old"_s}, {u"1"_s, u"2"_s, u"3"_s});
        QCOMPARE(rowsAt(u"Old"_s), 3);

        awaitTask(m_state->fetchServerFolders(u"alice"_s));
        SidebarViewModel &vm = sidebar();
        vm.beginRename(listedFolder(u"alice"_s, u"Old"_s), u"alice"_s);
        vm.setRenameText(u" Caf\u00e9 \u00dcbersicht "_s);
        awaitTask(vm.commitFolderRename(), std::chrono::seconds(30));
        QVERIFY2(!m_state->transientError(), qPrintable(m_state->transientError().value_or(QString())));
        const QString renamed = u"Caf\u00e9 \u00dcbersicht"_s;
        QCOMPARE(serverMessages(u"alice"_s, renamed), 3);
        QCOMPARE(rowsAt(renamed), 3);
        awaitTask(m_state->syncAccount(alice), std::chrono::seconds(60));
        QCOMPARE(rowsAt(renamed), 3);
        QCOMPARE(rowsAt(u"Old"_s), 0);

        awaitTask(m_state->fetchServerFolders(u"alice"_s));
        awaitTask(vm.deleteServerFolder(listedFolder(u"alice"_s, renamed), u"alice"_s), std::chrono::seconds(30));
        QVERIFY2(!m_state->transientError(), qPrintable(m_state->transientError().value_or(QString())));
        QVERIFY(!serverMailboxes(u"alice"_s).contains(renamed));
        awaitTask(m_state->syncAccount(alice), std::chrono::seconds(60));
        QCOMPARE(rowsAt(renamed), 0);
    }

    // A rename the server takes moves the rows with the folder; one it
    // refuses leaves the sheet open and the rows where the server has them.
    void renameEdgeCases_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("elsewhere");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a level through the delimiter") << u"A/B"_s << QString() << u"A/B"_s;
        QTest::newRow("an existing name") << u"Taken"_s << QString() << u"Old"_s;
        QTest::newRow("renamed by another client meanwhile") << u"Mine"_s << u"Elsewhere"_s << u"Elsewhere"_s;
    }

    void renameEdgeCases()
    {
        QFETCH(QString, typed);
        QFETCH(QString, elsewhere);
        QFETCH(QString, expected);
        QCOMPARE(doveadm(u"alice"_s, {u"mailbox"_s, u"create"_s, u"Taken"_s}), 0);
        const Account alice = aliceWithMail({u"Old"_s}, {u"1"_s, u"2"_s});
        QCOMPARE(rowsAt(u"Old"_s), 2);
        awaitTask(m_state->fetchServerFolders(u"alice"_s));
        SidebarViewModel &vm = sidebar();
        vm.beginRename(listedFolder(u"alice"_s, u"Old"_s), u"alice"_s);
        if (!elsewhere.isEmpty())
            QCOMPARE(doveadm(u"alice"_s, {u"mailbox"_s, u"rename"_s, u"Old"_s, elsewhere}), 0);
        vm.setRenameText(typed);
        awaitTask(vm.commitFolderRename(), std::chrono::seconds(30));
        const bool taken = expected == typed;
        QCOMPARE(vm.renameSheetOpen(), !taken);
        QCOMPARE(m_state->transientError().has_value(), !taken);
        if (elsewhere.isEmpty())
            QCOMPARE(rowsAt(expected), 2);
        awaitTask(m_state->syncAccount(alice), std::chrono::seconds(60));
        QCOMPARE(serverMessages(u"alice"_s, expected), 2);
        QCOMPARE(rowsAt(expected), 2);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE accountID = 'alice'"_s), 2);
    }

    // Two folders whose names differ only in letter case are two folders
    // on the server: emptying one leaves the other's mail, here and there.
    void emptyingAFolderLeavesItsNamesakeInAnotherCase()
    {
        const Account alice = aliceWithMail({u"Projects"_s, u"projects"_s}, {u"1"_s, u"2"_s});
        QCOMPARE(rowsAt(u"Projects"_s), 2);
        QCOMPARE(rowsAt(u"projects"_s), 2);
        awaitTask(m_state->fetchServerFolders(u"alice"_s));
        awaitTask(sidebar().emptyServerFolder(listedFolder(u"alice"_s, u"projects"_s), u"alice"_s),
                  std::chrono::seconds(30));
        QCOMPARE(serverMessages(u"alice"_s, u"projects"_s), 0);
        QCOMPARE(serverMessages(u"alice"_s, u"Projects"_s), 2);
        QCOMPARE(rowsAt(u"projects"_s), 0);
        QCOMPARE(rowsAt(u"Projects"_s), 2);
        awaitTask(m_state->syncAccount(alice), std::chrono::seconds(60));
        QCOMPARE(rowsAt(u"Projects"_s), 2);
    }

    // The inbox badge follows what the server holds: a read elsewhere, a
    // delete elsewhere, new mail.
    void inboxUnreadFollowsTheServer()
    {
        const Account alice = aliceWithMail({u"INBOX"_s}, {u"1"_s, u"2"_s, u"3"_s});
        QTRY_COMPARE_WITH_TIMEOUT(m_state->unreadCountPerAccount().value(u"alice"_s), 3, 30000);
        QCOMPARE(doveadm(u"alice"_s, {u"flags"_s, u"add"_s, u"\\Seen"_s, u"mailbox"_s, u"INBOX"_s, u"uid"_s, u"1"_s}), 0);
        awaitTask(m_state->syncAccount(alice), std::chrono::seconds(60));
        QTRY_COMPARE_WITH_TIMEOUT(m_state->unreadCountPerAccount().value(u"alice"_s), 2, 30000);
        QCOMPARE(doveadm(u"alice"_s, {u"expunge"_s, u"mailbox"_s, u"INBOX"_s, u"uid"_s, u"2"_s}), 0);
        awaitTask(m_state->syncAccount(alice), std::chrono::seconds(60));
        QTRY_COMPARE_WITH_TIMEOUT(m_state->unreadCountPerAccount().value(u"alice"_s), 1, 30000);
        SidebarViewModel &vm = sidebar();
        awaitTask(vm.loadUnifiedCounts());
        QCOMPARE(vm.accountCountsByUnifiedTag().value(u"ALL_INBOXES"_s).value(u"alice"_s), 2);
    }

    // "Empty Trash" on one account's row empties that account's Trash only.
    void emptyTrashOnOneAccountLeavesTheOther()
    {
        const Account alice = addUser(u"alice"_s), bob = addUser(u"bob"_s, 1);
        publish({alice, bob});
        for (const QString &user : {u"alice"_s, u"bob"_s}) {
            for (const QString &tag : {u"t1"_s, u"t2"_s})
                QVERIFY(m_server.deliver(user, u"Trash"_s, plainMessage(user + tag)));
        }
        awaitTask(m_state->syncAccount(alice), std::chrono::seconds(60));
        awaitTask(m_state->syncAccount(bob), std::chrono::seconds(60));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Trash'"_s), 4);
        // The Trash view counts what was moved to the bin in this program.
        db->execute(u"UPDATE messages SET isTrashed = 1 WHERE folderPath = 'Trash'"_s);
        SidebarViewModel &vm = sidebar();
        awaitTask(vm.loadUnifiedCounts());
        QCOMPARE(vm.accountCountsByUnifiedTag().value(u"ALL_TRASH"_s),
                 (QHash<QString, qint64>{{u"alice"_s, 2}, {u"bob"_s, 2}}));

        vm.toggleAccountExpansion(u"alice"_s);
        QTRY_VERIFY_WITH_TIMEOUT(m_state->serverFoldersPerAccount().contains(u"alice"_s), 30000);
        const std::optional<SidebarRow> trash = rowWithKey(vm.rows(), u"folder:alice:Trash"_s);
        QVERIFY(trash);
        QCOMPARE(trash->menu, QStringList{u"Empty Trash"_s});
        vm.runMenuCommand(trash->key, u"Empty Trash"_s);
        QTRY_COMPARE_WITH_TIMEOUT(serverMessages(u"alice"_s, u"Trash"_s), 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(vm.accountCountsByUnifiedTag().value(u"ALL_TRASH"_s).value(u"alice"_s), 0, 30000);
        QCOMPARE(vm.accountCountsByUnifiedTag().value(u"ALL_TRASH"_s).value(u"bob"_s), 2);
        QCOMPARE(serverMessages(u"bob"_s, u"Trash"_s), 2);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE folderPath = 'Trash' AND accountID = 'bob'"_s), 2);
    }

    // A refused sign-in turns the account's indicator red; once the right
    // password signs in (as the accounts settings store it) it clears.
    void signInIndicatorClearsOnceSignedIn()
    {
        // A manager that trusts Dovecot's authority.
        const QList<QSslCertificate> authority = m_server.caCertificates();
        awaitTask(m_state->accountManager().shutdown());
        m_state = std::make_unique<test::DesktopState>(
            test::desktopAccountManager([authority](MailProvider &provider) {
                if (auto *imap = dynamic_cast<IMAPProvider *>(&provider))
                    imap->setExtraCaCertificates(authority);
            }),
            test::processStore());
        m_state->installPermanentSyncCallback();
        Account alice = db->addAccount(u"alice"_s);
        alice.imapHost = m_server.host();
        alice.imapPort = m_server.imapsPort();
        alice.imapSecurity = ConnectionSecurity::tls;
        alice.userName = u"alice"_s;
        publish({alice});
        SidebarViewModel &vm = sidebar();
        awaitTask(m_state->reconnectAccount(u"alice"_s), std::chrono::seconds(30));
        QTRY_COMPARE(vm.accountStatus(u"alice"_s), SidebarRow::Status::signInRequired);

        awaitTask(KeychainManager::shared().save(providerRecipes::canonicalPasswordKey(u"alice"_s),
                                                 m_server.password(u"alice"_s)));
        AccountManager &manager = m_state->accountManager();
        awaitTask(manager.reconnectAccount(u"alice"_s, {alice}), std::chrono::seconds(30));
        QVERIFY(manager.providerFor(u"alice"_s) && manager.providerFor(u"alice"_s)->isConnected());
        QTRY_COMPARE(vm.accountStatus(u"alice"_s), SidebarRow::Status::none);
        QTRY_VERIFY(vm.accountsNeedingAttention().isEmpty());
    }

    // An account whose password is not stored asks the user to sign in.
    void accountWithoutStoredPasswordNeedsAttention()
    {
        Account alice = db->addAccount(u"alice"_s);
        alice.imapHost = m_server.host();
        alice.imapPort = m_server.imapsPort();
        publish({alice});
        SidebarViewModel &vm = sidebar();
        QVERIFY(vm.accountsNeedingAttention().isEmpty());
        awaitTask(m_state->accountManager().connectAccount(alice), std::chrono::seconds(30));
        QTRY_COMPARE(vm.attentionTitle(), u"1 account needs attention"_s);
        const QVariantList rows = vm.attentionRowsVariant();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().toMap().value(u"action"_s).toString(), u"Sign In"_s);
        QCOMPARE(rows.first().toMap().value(u"email"_s).toString(), alice.email);
    }
};

ORVANE_TEST_CLASS(SidebarDovecotTests)
#include "SidebarDovecotTests.moc"
