/*
 * Tests the accounts settings page and the inline account-name editor against a real database, a
 * resettable secret store and a state object whose account list the tests replace. page() puts the
 * accounts into the state before connecting the view model, so the page opens with them and picks
 * its first selection. Changes then run as awaited or detached tasks, and the tests compare the
 * stored rows and secrets with what the page shows. Failures are provoked with SQL triggers, which
 * cleanup() drops after the running tasks have been drained.
 */
#include "ProcessViewServices.h"
#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/AccountSetup/AccountListModel.h"
#include "OrvaneUI/AccountSetup/AccountsSettingsViewModel.h"
#include "OrvaneUI/AccountSetup/EditableAccountName.h"
#include "OrvaneUI/AccountSetup/IdentityListModel.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

Account listed(const QString &id, const QString &name = {})
{
    return Account{.id = id,
                   .email = id + u"@example.org"_s,
                   .displayName = name.isEmpty() ? id : name,
                   .provider = EmailProvider::imap,
                   .imapHost = u"imap.example.org"_s,
                   .imapPort = 993,
                   .smtpHost = u"smtp.example.org"_s,
                   .smtpPort = 587};
}

// Keeps the order of the ids, which matters because the page picks the first account when none is
// chosen.
QList<Account> listOf(const QStringList &ids)
{
    QList<Account> accounts;
    for (const QString &id : ids)
        accounts.append(listed(id));
    return accounts;
}

} // namespace

// The page over the real encrypted database, the in-memory secrets of the
// test switch and a state object whose account list the tests set.
class AccountsSettingsViewModelTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<test::DesktopState> m_state;
    // Shared by the tests of this class, so a file written by one is still there for the next. The
    // removal log goes here and not to its usual place.
    QTemporaryDir m_logs;

    // Opens a page on the given accounts. The list is set before useServices(), so the page finds
    // it on connecting. It replaces the state's list, so a second call within a test also changes
    // what an earlier page sees.
    std::unique_ptr<AccountsSettingsViewModel> page(const QList<Account> &accounts = {})
    {
        m_state->setAccounts(accounts);
        AccountsSettingsViewModel::Services services;
        services.removalLogPath = m_logs.path() + u"/delete-debug.txt"_s;
        auto vm = std::make_unique<AccountsSettingsViewModel>(services);
        vm->useServices(test::processViewServices(*m_state));
        return vm;
    }

protected:
    // The secret store is shared by the whole process. It is emptied first so that a password
    // saved by one test cannot make another test's account look authenticated.
    void seed() override
    {
        KeychainManager::resetFallbackStorageForTesting();
        m_state = std::make_unique<test::DesktopState>(desktopAccountManager(), processStore());
    }

private Q_SLOTS:
    // Tasks are drained first because they may still use the state and the database. The triggers
    // are dropped here and not in the tests that create them, since a failed check returns early
    // and would leave them behind for the next test.
    void cleanup()
    {
        QVERIFY(drainDetachedTasks());
        db->execute(u"DROP TRIGGER IF EXISTS refuse_removal"_s);
        db->execute(u"DROP TRIGGER IF EXISTS refuse_rename"_s);
        m_state.reset();
    }

    // Which account is selected after the list changes under the page.
    void theFirstAccountIsChosenOnlyWhenNoneIs_data()
    {
        // Each row gives the list at opening, an optional choice, the list that replaces it, and
        // the selection expected afterwards.
        QTest::addColumn<QStringList>("opening");
        QTest::addColumn<QString>("chosen"); // "-": cleared; empty: left as it was
        QTest::addColumn<QStringList>("next");
        QTest::addColumn<bool>("renamedOnly");
        QTest::addColumn<QString>("expected");
        QTest::newRow("opening picks the first") << QStringList{u"a"_s, u"b"_s} << QString() << QStringList{u"a"_s, u"b"_s}
                                                 << false << u"a"_s;
        QTest::newRow("nothing to pick") << QStringList() << QString() << QStringList() << false << QString();
        QTest::newRow("first account arrives") << QStringList() << QString() << QStringList{u"n"_s} << false << u"n"_s;
        // With nothing chosen, a change in the order of ids counts as a new list, and its first
        // account, "b", is picked.
        QTest::newRow("reordered with none chosen")
            << QStringList{u"a"_s, u"b"_s} << u"-"_s << QStringList{u"b"_s, u"a"_s} << false << u"b"_s;
        // The ids and their order are the same and only a name differs, so the cleared selection
        // must stay cleared.
        QTest::newRow("other fields changed with none chosen")
            << QStringList{u"a"_s, u"b"_s} << u"-"_s << QStringList{u"a"_s, u"b"_s} << true << QString();
        QTest::newRow("reordered keeps a choice")
            << QStringList{u"a"_s, u"b"_s} << u"b"_s << QStringList{u"b"_s, u"a"_s} << false << u"b"_s;
        // The chosen account is gone from the new list but its id stays selected, so the page
        // shows no form while removal remains possible.
        QTest::newRow("removed choice stays")
            << QStringList{u"a"_s, u"b"_s} << u"b"_s << QStringList{u"a"_s} << false << u"b"_s;
    }
    void theFirstAccountIsChosenOnlyWhenNoneIs()
    {
        QFETCH(QStringList, opening);
        QFETCH(QString, chosen);
        QFETCH(QStringList, next);
        QFETCH(bool, renamedOnly);
        QFETCH(QString, expected);
        auto vm = page(listOf(opening));
        // An empty id clears the selection that the page made on opening. An empty "chosen" column
        // leaves that selection alone.
        if (chosen == u"-")
            vm->select(QString());
        else if (!chosen.isEmpty())
            vm->select(chosen);
        QList<Account> accounts = listOf(next);
        if (renamedOnly)
            accounts[0].displayName = u"Renamed"_s;
        // The change under test: the list is replaced while the page is open, and the page has to
        // react by itself.
        m_state->setAccounts(accounts);
        QCOMPARE(vm->selectedAccountID(), expected);
        // A choice that names no listed account shows the empty state and
        // keeps "minus" usable.
        QCOMPARE(vm->showsForm(), next.contains(expected));
        // Removal depends on there being a selection, not on its being listed. For "removed choice
        // stays" this is true while showsForm() is false.
        QCOMPARE(vm->canRemove(), !expected.isEmpty());
    }

    // The list alone would not move the selection, because "a" is already chosen and a choice is
    // kept. accountAdded() moves it, and the account has to be in the list by then for the form to
    // show its address.
    void anAddedAccountIsSelected()
    {
        auto vm = page(listOf({u"a"_s, u"b"_s}));
        m_state->setAccounts(listOf({u"a"_s, u"b"_s, u"c"_s}));
        vm->accountAdded(u"c"_s);
        QCOMPARE(vm->selectedAccountID(), u"c"_s);
        QCOMPARE(vm->form().value(u"email"_s), u"c@example.org"_s);
    }

    // A letter is a capital at the start and after anything that is not a letter; the other
    // letters are lowered. "v2beta" becomes "V2Beta" because the digit ends the first word, and
    // "IDLE" becomes "Idle".
    void labelsAreCapitalisedPerWord_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("label");
        QTest::newRow("gmail") << u"gmail"_s << u"Gmail"_s;
        QTest::newRow("icloud") << u"icloud"_s << u"Icloud"_s;
        QTest::newRow("underscore starts a word") << u"outlook_graph"_s << u"Outlook_Graph"_s;
        QTest::newRow("clinic owner") << u"clinic_kmr"_s << u"Clinic_Kmr"_s;
        QTest::newRow("digit starts a word") << u"v2beta"_s << u"V2Beta"_s;
        QTest::newRow("capitals lowered") << u"IDLE"_s << u"Idle"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void labelsAreCapitalisedPerWord()
    {
        QFETCH(QString, raw);
        QFETCH(QString, label);
        QCOMPARE(AccountsSettingsViewModel::capitalizedLabel(raw), label);
    }

    // With no stored choice the port decides, separately for each protocol: 993 means TLS for IMAP
    // and 465 means TLS for SMTP. The swapped row shows that neither number counts for the other
    // protocol; other ports give STARTTLS.
    void theFormShowsTheStoredAccount_data()
    {
        QTest::addColumn<qint64>("imapPort");
        QTest::addColumn<qint64>("smtpPort");
        QTest::addColumn<QString>("imapSecurity");
        QTest::addColumn<QString>("smtpSecurity");
        QTest::newRow("implicit TLS") << qint64(993) << qint64(465) << u"TLS"_s << u"TLS"_s;
        QTest::newRow("STARTTLS ports") << qint64(143) << qint64(587) << u"STARTTLS"_s << u"STARTTLS"_s;
        QTest::newRow("swapped ports") << qint64(465) << qint64(993) << u"STARTTLS"_s << u"STARTTLS"_s;
        QTest::newRow("other ports") << qint64(1143) << qint64(2525) << u"STARTTLS"_s << u"STARTTLS"_s;
    }
    void theFormShowsTheStoredAccount()
    {
        QFETCH(qint64, imapPort);
        QFETCH(qint64, smtpPort);
        QFETCH(QString, imapSecurity);
        QFETCH(QString, smtpSecurity);
        // The fields are moved away from the helper's values so that the form's labels can be seen
        // to come from this account. No connection security is set, which leaves the ports to
        // decide.
        Account account = listed(u"a"_s);
        account.provider = EmailProvider::outlookGraph;
        account.owner = AccountOwner::clinicKMR;
        account.tier = AccountTier::monitoring;
        account.syncState = SyncState::error;
        account.isEnabled = false;
        account.color = u"not a colour"_s;
        account.imapPort = imapPort;
        account.smtpPort = smtpPort;
        auto vm = page({account});
        const QVariantMap form = vm->form();
        QCOMPARE(form.value(u"provider"_s), u"Outlook_Graph"_s);
        QCOMPARE(form.value(u"ownerGroup"_s), u"Clinic KMR"_s);
        QCOMPARE(form.value(u"tier"_s), u"Monitoring"_s);
        QCOMPARE(form.value(u"syncState"_s), u"Error"_s);
        QCOMPARE(form.value(u"enabled"_s), u"No"_s);
        QCOMPARE(form.value(u"imapPort"_s), QString::number(imapPort));
        QCOMPARE(form.value(u"imapSecurity"_s), imapSecurity);
        QCOMPARE(form.value(u"smtpSecurity"_s), smtpSecurity);
        // The account carries no time of a last sync, which is shown as a word and not as an empty
        // field.
        QCOMPARE(vm->lastSyncedText(), u"Never"_s);
        // A disabled account keeps its state's dot; a bad colour is blue.
        const QModelIndex row = vm->accountList().index(0);
        QCOMPARE(row.data(AccountListModel::StatusTooltipRole), u"Error"_s);
        QCOMPARE(row.data(AccountListModel::ColorRole).value<QColor>(), QColor(u"#007AFF"_s));
        // Re-sync is not offered for a disabled account.
        vm->requestResync();
        QVERIFY(!vm->resyncPending());
        QCOMPARE(vm->resyncMessage(), u"Re-sync this account? This will re-download all messages."_s);
    }

    // A security picked in the form is stored with the account and shown;
    // the same choice again stores nothing.
    void aChosenConnectionSecurityIsStored()
    {
        // The account needs a real row here, because the choice is written to the database and
        // read back from it.
        const Account account = db->addAccount(u"alice"_s);
        auto vm = page({account});
        // Reads both columns straight from the table, with "-" standing for NULL, which means that
        // no choice has been stored.
        const auto stored = [this] {
            const std::optional<Row> row = db->row(u"SELECT imapSecurity, smtpSecurity FROM accounts"_s);
            return QStringList{row->optionalText(u"imapSecurity"_s).value_or(u"-"_s),
                               row->optionalText(u"smtpSecurity"_s).value_or(u"-"_s)};
        };
        QCOMPARE(stored(), (QStringList{u"-"_s, u"-"_s}));
        const QVariantMap before = vm->form();
        // Picks the entry that is already shown. A write would happen in the background, so the
        // tasks are drained before checking that both columns are still NULL.
        vm->chooseIMAPSecurity(before.value(u"imapSecurityIndex"_s).toInt());
        QVERIFY(drainDetachedTasks());
        QCOMPARE(stored(), (QStringList{u"-"_s, u"-"_s}));

        // Index 2 is stored as "none" and, further down, index 0 as "tls". Each choice must change
        // its own column and leave the other as it was.
        vm->chooseIMAPSecurity(2);
        QTRY_COMPARE(stored(), (QStringList{u"none"_s, u"-"_s}));
        QTRY_COMPARE(vm->form().value(u"imapSecurity"_s), u"None"_s);
        vm->chooseSMTPSecurity(0);
        QTRY_COMPARE(stored(), (QStringList{u"none"_s, u"tls"_s}));
        QTRY_COMPARE(vm->form().value(u"smtpSecurityIndex"_s), 0);
        QCOMPARE(m_state->transientError(), std::nullopt);
    }

    // Width is the starting width plus the drag, kept between 180 and 400. From 240, +35 gives 275
    // and -35 gives 205; -500 would give -260 and is held at 180, and 5000 is held at 400.
    void theListPaneKeepsBetweenItsBounds()
    {
        auto vm = page();
        QCOMPARE(vm->listWidth(), 240.0);
        vm->dragList(240, 35);
        QCOMPARE(vm->listWidth(), 275.0);
        // The translation is the drag's whole one, from the width it began at.
        vm->dragList(240, -35);
        QCOMPARE(vm->listWidth(), 205.0);
        vm->dragList(240, -500);
        QCOMPARE(vm->listWidth(), 180.0);
        vm->dragList(240, 5000);
        QCOMPARE(vm->listWidth(), 400.0);
        // A new page starts at 240 again, so the width reached by dragging belongs to the one
        // page.
        QCOMPARE(page()->listWidth(), 240.0);
    }

    // Token id of any text, or a stored legacy password item; nothing else.
    void theAuthenticationStateIsReadFromTheRecordAndTheStore()
    {
        Account token = listed(u"token"_s);
        // The token id is present but empty. Its presence alone is what makes the account count as
        // authenticated.
        token.oauthTokenID = QString();
        const Account legacy = listed(u"legacy"_s);
        const Account bare = listed(u"bare"_s);
        // The legacy item is found by a fixed prefix followed by the account id, here
        // "account-password-" and "legacy". The account itself has no token id.
        ORV_AWAIT(KeychainManager::shared().save(u"account-password-legacy"_s, u"secret"_s));
        auto vm = page({token, legacy, bare});
        for (const Account &account : {token, legacy, bare})
            ORV_AWAIT(vm->refreshAuthState(account));
        QCOMPARE(vm->authState(u"token"_s), u"Authenticated"_s);
        QCOMPARE(vm->authState(u"legacy"_s), u"Authenticated"_s);
        QCOMPARE(vm->authState(u"bare"_s), u"Not Configured"_s);
        // Follows the selected account, which is "token" because it came first in the list.
        QTRY_COMPARE(vm->shownAuthState(), u"Authenticated"_s);
    }

    // A password account reconnects with what it has: it is not sent back
    // to these settings to type its password.
    void aPasswordAccountIsReconnectedNotSentToTheSettings()
    {
        Account account = db->addAccount(u"alice"_s);
        // The token field of a password account holds the name of its keychain item, so having a
        // token id does not by itself make an account an OAuth one.
        account.oauthTokenID = u"com.orvane.keychain.imap.alice"_s;
        auto vm = page({account});
        // The recorder has to exist before the call, as the completion message is the visible sign
        // that the reconnect ran to its end.
        LogRecorder logs;
        ORV_AWAIT(vm->reauthenticate(account));
        QCOMPARE(m_state->transientError(), std::nullopt);
        QVERIFY(logs.contains(u"Re-authentication completed for"_s));
        QCOMPARE(m_state->accounts().size(), 1);
    }

    void aRefusedRemovalIsLoggedAndChangesNothing()
    {
        const Account account = db->addAccount(u"alice"_s);
        // RAISE(ABORT) makes SQLite reject the DELETE and undo that statement. This gives a
        // genuine database failure with a text the test can recognise.
        db->execute(u"CREATE TRIGGER refuse_removal BEFORE DELETE ON accounts "
                    "BEGIN SELECT RAISE(ABORT, 'removal refused by the test'); END"_s);
        // A saved secret shows that a refused removal leaves the password in place; losing it
        // would make the kept account unusable.
        ORV_AWAIT(KeychainManager::shared().save(u"com.orvane.keychain.imap.alice"_s, u"pw"_s));
        auto vm = page({account});
        ORV_AWAIT(vm->removeAccount(u"alice"_s));
        // The second attempt shows that the log is appended to and not overwritten: two failures
        // must give two lines.
        ORV_AWAIT(vm->removeAccount(u"alice"_s));

        QCOMPARE(db->integer(u"SELECT count(*) FROM accounts WHERE id = ?"_s, {u"alice"_s}), 1);
        QVERIFY(ORV_AWAIT(KeychainManager::shared().exists(u"com.orvane.keychain.imap.alice"_s)));
        QVERIFY(m_state->transientError().value_or(QString()).contains(u"removal refused by the test"_s));
        QCOMPARE(m_state->accounts().size(), 1);
        QFile log(m_logs.path() + u"/delete-debug.txt"_s);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // The shape is a bracketed time with a zero UTC offset, then the fixed label and the
        // database's own message, all on one line.
        const QRegularExpression shape(
            uR"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000\] deleteAccount FAILED: .*removal refused by the test.*$)"_s);
        for (const QString &line : lines)
            QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
        // Masks out reading and writing by the owner and requires nothing to remain, so the log
        // may not be readable by group or others, nor executable.
        QCOMPARE(log.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());
    }

    // The log path is a symbolic link to another file. Appending must leave that file's contents
    // as they were, and the link itself must not be replaced by a regular file.
    void theRemovalLogIsNotWrittenThroughALink()
    {
        const QString target = m_logs.path() + u"/target"_s;
        const QString planted = m_logs.path() + u"/planted"_s;
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
        // Closed so that the bytes are on disk before the append. The same object is opened again
        // afterwards to read them back.
        file.close();
        QVERIFY(QFile::link(target, planted));
        AccountsSettingsViewModel::appendRemovalFailure(planted, QDateTime::currentDateTimeUtc(), u"x"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), "kept\n"_ba);
        QVERIFY(QFileInfo(planted).isSymLink());
        // A folder by that name is not written either, and nothing is thrown.
        AccountsSettingsViewModel::appendRemovalFailure(m_logs.path(), QDateTime::currentDateTimeUtc(), u"x"_s);
    }

    void identitiesFollowTheShownAccount()
    {
        // The feature switch is set before the page is built, since the page is asked right after
        // opening whether identities are enabled.
        UserDefaults::standard().set(u"orvane.feature.send_as_identities"_s, true);
        const Account a = db->addAccount(u"a"_s);
        const Account b = db->addAccount(u"b"_s, EmailProvider::imap, 1);
        auto vm = page({a, b});
        QVERIFY(vm->identitiesEnabled());
        // Makes an identity from the account's own name and address. As the first one for this
        // account it becomes the default.
        ORV_AWAIT(vm->addIdentity(a));
        // The table keeps one identity per address: a second add of the
        // account's own address fails, and the list stays as it was.
        ORV_AWAIT(vm->addIdentity(a));
        QCOMPARE(m_state->transientError(), std::optional(u"Could not save identity."_s));
        // One that another writer stored under a second address.
        db->insertRecord(SendIdentity{.accountID = u"a"_s,
                                      .fromName = u"Desk"_s,
                                      .fromAddress = u"desk@example.org"_s,
                                      .replyTo = u"team@example.org"_s,
                                      .isDefault = false});
        ORV_AWAIT(vm->loadIdentities(u"a"_s));
        // A reference to the page's own model, so the checks below see each later reload and
        // switch of account.
        const IdentityListModel &rows = vm->identityList();
        QCOMPARE(rows.rowCount(), 2);
        // The sender is shown as the name followed by the address in angle brackets. A reply
        // address gets its label in front, and without one the text is empty.
        QCOMPARE(rows.index(0).data(IdentityListModel::SenderRole), u"a <a@example.org>"_s);
        QCOMPARE(rows.index(0).data(IdentityListModel::IsDefaultRole), true);
        QCOMPARE(rows.index(0).data(IdentityListModel::ReplyToRole), QString());
        QCOMPARE(rows.index(1).data(IdentityListModel::IsDefaultRole), false);
        QCOMPARE(rows.index(1).data(IdentityListModel::ReplyToRole), u"Reply-To: team@example.org"_s);

        // A reload for A that lands while B is shown (after B's own load)
        // leaves B's rows alone.
        vm->select(u"b"_s);
        // Lets B's own load finish first. The late load for A then has B's settled rows to
        // overwrite if it fails to check which account is shown.
        QVERIFY(drainDetachedTasks());
        QCOMPARE(rows.accountID(), u"b"_s);
        ORV_AWAIT(vm->loadIdentities(u"a"_s));
        QCOMPARE(rows.accountID(), u"b"_s);
        QCOMPARE(rows.rowCount(), 0);

        // Selecting the account starts its load without an explicit call, so the rows are awaited.
        vm->select(u"a"_s);
        QTRY_COMPARE(rows.rowCount(), 2);
        // Deleting the default leaves no default.
        ORV_AWAIT(vm->deleteIdentity(a, rows.index(0).data(IdentityListModel::IDRole).toString()));
        QCOMPARE(rows.rowCount(), 1);
        QCOMPARE(rows.index(0).data(IdentityListModel::IsDefaultRole), false);
        QCOMPARE(db->integer(u"SELECT count(*) FROM send_identities WHERE accountID = ?"_s, {u"a"_s}), 1);
    }

    // Signatures are kept in the user defaults under "account.signature." and the account id, not
    // in the accounts table. The two accounts here are therefore not stored in the database.
    void signaturesAreStoredPerAccountAtOnce()
    {
        auto vm = page(listOf({u"a"_s, u"b"_s}));
        QSignalSpy changed(vm.get(), &AccountsSettingsViewModel::signatureChanged);
        vm->setSignature(u"<b>A</b>"_s);
        QCOMPARE(UserDefaults::standard().stringValue(u"account.signature.a"_s), u"<b>A</b>"_s);
        // No save is called before switching. The edit was written as it was made, so it must
        // still be there when "a" is selected again.
        vm->select(u"b"_s);
        QCOMPARE(vm->signature(), QString());
        vm->setSignature(u"B"_s);
        vm->select(u"a"_s);
        QCOMPARE(vm->signature(), u"<b>A</b>"_s);
        vm->setSignature(QString());
        QCOMPARE(UserDefaults::standard().stringValue(u"account.signature.a"_s), QString(u""_s));
        QCOMPARE(UserDefaults::standard().stringValue(u"account.signature.b"_s), u"B"_s);
        // A lower bound and not an exact count: the three edits and the two switches of account
        // can each announce a change.
        QVERIFY(changed.count() >= 4);
    }

    void renamingWritesOnlyANewNonEmptyName()
    {
        const Account a = db->addAccount(u"a"_s);
        const Account b = db->addAccount(u"b"_s, EmailProvider::imap, 1);
        m_state->setAccounts({a, b});
        // The editor of a single row, used without the settings page. It is given the account's id
        // and name, and saves through the same state and database.
        EditableAccountName row;
        row.useServices(test::processViewServices(*m_state));
        row.setAccount({{u"id"_s, u"a"_s}, {u"displayName"_s, u"a"_s}});
        QCOMPARE(row.name(), u"a"_s);
        // The update time is compared along with the name, so a write that stored the same name
        // again would still be noticed.
        auto storedName = [&] {
            const Row stored = db->row(u"SELECT displayName, updatedAt FROM accounts WHERE id = 'a'"_s).value();
            return QStringList{stored.text(u"displayName"_s), stored.text(u"updatedAt"_s)};
        };
        const QStringList before = storedName();
        // Neither the current name nor an empty one may reach the database. The name's text alone
        // could not show this for "a".
        for (const QString &unchanged : {u"a"_s, QString()}) {
            row.setName(unchanged);
            ORV_AWAIT(row.save());
            QCOMPARE(storedName(), before);
        }
        // Typed but not submitted, then another account: its name, no write.
        row.setName(u"typed"_s);
        row.setAccount({{u"id"_s, u"b"_s}, {u"displayName"_s, u"b"_s}});
        QCOMPARE(row.name(), u"b"_s);
        // Returns to the first account. The text typed earlier was discarded by the switch, so the
        // save below carries the new text and not "typed".
        row.setAccount({{u"id"_s, u"a"_s}, {u"displayName"_s, u"a"_s}});
        // Two spaces count as a name: the text is not trimmed before the test for emptiness, and
        // it is stored exactly as typed.
        row.setName(u"  "_s);
        ORV_AWAIT(row.save());
        QCOMPARE(storedName().first(), u"  "_s);
        // A successful save also updates the account in the state, so other views see the new name
        // without reading the database again.
        QCOMPARE(m_state->accounts().at(0).displayName, u"  "_s);

        // Makes the next UPDATE on the table fail. It is created after the successful rename
        // above, which it would otherwise have refused too.
        db->execute(u"CREATE TRIGGER refuse_rename BEFORE UPDATE ON accounts "
                    "BEGIN SELECT RAISE(ABORT, 'rename refused'); END"_s);
        row.setName(u"New"_s);
        ORV_AWAIT(row.save());
        QCOMPARE(m_state->transientError(), std::optional(u"Could not save account name."_s));
        // After a failed save the typed text stays in the row, so it can be submitted again
        // without being typed anew.
        QCOMPARE(row.name(), u"New"_s);
    }
};

ORVANE_TEST_CLASS(AccountsSettingsViewModelTests)
#include "AccountsSettingsViewModelTests.moc"
