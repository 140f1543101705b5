#include "AppStateEngines.h"
#include "FakeMailProvider.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/AsyncResult.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AccountSetup/AccountRegistry.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include "OrvaneCore/Providers/WellKnownProvider.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

// A sync pass whose outcome per account the test scripts; like the real
// pass it reports each account through the manager's hook at its end.
class ScriptedPass : public AccountSyncPass {
public:
    std::function<void(AccountManager &, const QString &)> outcome;
    // Accounts reported once more after the given one, as push or a
    // periodic sync would during a run.
    QHash<QString, QString> extraReport;
    // While set, every pass waits on a gate of its own until the test opens it.
    bool hold = false;
    QList<AsyncResult<void>> gates;
    int entered = 0;

    Task<void> syncAccount(AccountManager &manager, QString accountID) override
    {
        ++entered;
        if (hold) {
            const AsyncResult<void> gate;
            gates.append(gate);
            co_await gate;
        }
        if (outcome)
            outcome(manager, accountID);
        co_await manager.announceAccountSynced(accountID);
        if (extraReport.contains(accountID))
            co_await manager.announceAccountSynced(extraReport.value(accountID));
    }
};

class RecordingCoordinator : public ReauthenticationCoordinator {
public:
    struct Call {
        QString kind;
        QString accountID;
        std::optional<QString> keychainKey;
        bool graphScopes = false;
        QString email;
    };
    std::shared_ptr<QList<Call>> calls;
    std::exception_ptr failure;

    orvane::Task<> reauthenticateGmail(QString accountID, QString email, std::optional<QString> keychainKey) override
    {
        calls->append({u"gmail"_s, accountID, keychainKey, false, email});
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    orvane::Task<> reauthenticateMicrosoft(QString accountID, QString email, std::optional<QString> keychainKey,
                                           bool useGraphScopes) override
    {
        calls->append({u"microsoft"_s, accountID, keychainKey, useGraphScopes, email});
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
};

orvane::Task<> syncAllThenMark(AppState *state, bool *done)
{
    co_await state->syncAllAccounts();
    *done = true;
}

orvane::Task<> refreshThenMark(AppState *state, bool *done)
{
    co_await state->refreshUnreadCounts();
    *done = true;
}

QString describe(const SyncStatus &status)
{
    switch (status.kind) {
    case SyncStatus::Kind::syncing:
        return u"syncing %1"_s.arg(status.progress);
    case SyncStatus::Kind::succeeded:
        return u"succeeded "_s + status.at.toUTC().toString(Qt::ISODate);
    case SyncStatus::Kind::failed:
        return u"failed: "_s + status.message;
    case SyncStatus::Kind::authRequired:
        return u"auth: "_s + status.message;
    case SyncStatus::Kind::idle:
        return u"idle"_s;
    }
    return {};
}

const QDateTime kLastSynced = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

Message inboxMessage(const QString &id, const QString &accountID, bool read = false)
{
    Message message = makeMessage(id, accountID);
    message.isInbox = true;
    message.isRead = read;
    message.folderPath = u"INBOX"_s;
    return message;
}

} // namespace

class AppStateSyncTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<AppState> state;
    ScriptedPass *pass = nullptr;
    // What the state's badge and search-index hooks hand on to, when a test
    // sets them.
    std::function<void(qint64)> badgeHook;
    std::function<orvane::Task<>(QStringList)> spotlightRemoveHook;

    Account account(const QString &id, bool enabled = true, AccountTier tier = AccountTier::primary,
                    EmailProvider provider = EmailProvider::imap)
    {
        Account added = db->addAccount(id, provider);
        added.isEnabled = enabled;
        added.tier = tier;
        added.lastSyncedAt = kLastSynced;
        db->execute(u"UPDATE accounts SET isEnabled = ?, tier = ? WHERE id = ?"_s,
                    {enabled, toString(tier), id});
        return added;
    }

    void publish(const QList<Account> &accounts)
    {
        state->setAccounts(accounts);
        state->accountManager().replaceAccounts(accounts);
    }

protected:
    void seed() override
    {
        UserDefaults::standard().remove(AccountRegistry::registryKey());
        UserDefaults::standard().remove(u"orvane.pref.showUnreadBadge"_s);
        UserDefaults::standard().remove(u"general.badgeCountSource"_s);
        badgeHook = nullptr;
        spotlightRemoveHook = nullptr;
        makeState();
    }

    // The state of a test, over a scripted sync pass; its hooks hand on to
    // the test's own.
    void makeState(AppState::Collaborators collaborators = {})
    {
        AppState::PlatformHooks hooks;
        hooks.dockBadgeUpdate = [this](qint64 count) {
            if (badgeHook)
                badgeHook(count);
        };
        hooks.spotlightRemove = [this](QStringList ids) -> orvane::Task<> {
            if (const std::function<orvane::Task<>(QStringList)> hook = spotlightRemoveHook)
                co_await hook(std::move(ids));
        };
        state = std::make_unique<AppState>(test::desktopAccountManager(), test::processStore(),
                                           std::move(hooks), std::move(collaborators));
        auto scripted = std::make_unique<ScriptedPass>();
        pass = scripted.get();
        state->accountManager().setSyncPass(std::move(scripted));
        state->installPermanentSyncCallback();
    }

private Q_SLOTS:
    void cleanup()
    {
        db->execute(u"DELETE FROM messages"_s);
        db->execute(u"DELETE FROM screener_queue"_s);
        db->execute(u"DROP TRIGGER IF EXISTS failing"_s);
        state.reset();
    }

    // --- Registry

    void registryReadsOnlyAWellFormedMap()
    {
        UserDefaults &defaults = UserDefaults::standard();
        const QString key = AccountRegistry::registryKey();
        QCOMPARE(key, u"com.orvane.app.accountRegistry"_s);
        QVERIFY(AccountRegistry::recoverableAccounts().isEmpty());
        QVERIFY(AccountRegistry::missingAccounts({}).isEmpty());
        AccountRegistry::remove(u"nobody"_s);
        QCOMPARE(defaults.object(key), std::optional<QVariant>(QVariantMap()));

        // Text where a map belongs reads as empty, and the next add replaces
        // it; an address that is no text leaves its entry unrecoverable.
        defaults.set(key, u"{\"a\":{\"email\":\"a@x\",\"provider\":\"imap\"}}"_s);
        QVERIFY(AccountRegistry::missingAccounts({}).isEmpty());
        defaults.set(key, QVariantMap{{u"a"_s, QVariantMap{{u"email"_s, 5}, {u"provider"_s, u"imap"_s}}}});
        QVERIFY(AccountRegistry::missingAccounts({}).isEmpty());
        AccountRegistry::backupAccount(Account{.id = u"n"_s, .email = u"new@x"_s, .provider = EmailProvider::yahoo});
        QCOMPARE(AccountRegistry::recoverableAccounts(),
                 (QList<RecoverableAccount>{{u"n"_s, u"new@x"_s, EmailProvider::yahoo}}));
    }

    // Entries that another version or a hand wrote otherwise (a member that
    // is no text, an entry that is no map) hide no other account from
    // recovery, and adding or removing an account erases none of them.
    void aDamagedRegistryEntryHidesAndErasesNoOther()
    {
        const QString key = AccountRegistry::registryKey();
        const QVariant numbered = QVariantMap{{u"email"_s, 7}, {u"provider"_s, u"imap"_s}};
        UserDefaults::standard().set(
            key, QVariantMap{{u"1"_s, QVariantMap{{u"email"_s, u"a@x"_s}, {u"provider"_s, u"gmail"_s}}},
                             {u"2"_s, QVariantMap{{u"email"_s, u"b@x"_s}, {u"provider"_s, u"imap"_s},
                                                  {u"sortOrder"_s, 3}}},
                             {u"3"_s, numbered},
                             {u"4"_s, u"not an entry"_s}});
        QCOMPARE(AccountRegistry::recoverableAccounts(),
                 (QList<RecoverableAccount>{{u"1"_s, u"a@x"_s, EmailProvider::gmail},
                                            {u"2"_s, u"b@x"_s, EmailProvider::imap}}));
        QStringList missing = AccountRegistry::missingAccounts({});
        missing.sort();
        QCOMPARE(missing, (QStringList{u"a@x"_s, u"b@x"_s}));

        AccountRegistry::backupAccount(Account{.id = u"n"_s, .email = u"c@x"_s, .provider = EmailProvider::yahoo});
        AccountRegistry::remove(u"1"_s);
        QCOMPARE(AccountRegistry::recoverableAccounts(),
                 (QList<RecoverableAccount>{{u"2"_s, u"b@x"_s, EmailProvider::imap},
                                            {u"n"_s, u"c@x"_s, EmailProvider::yahoo}}));
        const QVariantMap stored = *UserDefaults::standard().dictionaryValue(key);
        QCOMPARE(stored.value(u"3"_s), numbered);
        QCOMPARE(stored.value(u"4"_s), QVariant(u"not an entry"_s));
    }

    void registryOrdersAndFiltersItsEntries()
    {
        for (const auto &[id, email] : {std::pair{u"1"_s, u"b@x"_s}, {u"2"_s, u"A@x"_s}, {u"3"_s, u"a@x"_s}})
            AccountRegistry::backupAccount(Account{.id = id, .email = email, .provider = EmailProvider::gmail});
        // Replacing keeps one entry per id.
        AccountRegistry::backupAccount(Account{.id = u"1"_s, .email = u"b@x"_s, .provider = EmailProvider::icloud});
        QVariantMap stored = *UserDefaults::standard().dictionaryValue(AccountRegistry::registryKey());
        stored.insert(u"4"_s, QVariantMap{{u"email"_s, u"odd@x"_s}, {u"provider"_s, u"exchange"_s}});
        stored.insert(u"5"_s, QVariantMap{{u"provider"_s, u"imap"_s}});
        UserDefaults::standard().set(AccountRegistry::registryKey(), stored);

        QCOMPARE(AccountRegistry::recoverableAccounts(),
                 (QList<RecoverableAccount>{{u"2"_s, u"A@x"_s, EmailProvider::gmail},
                                            {u"3"_s, u"a@x"_s, EmailProvider::gmail},
                                            {u"1"_s, u"b@x"_s, EmailProvider::icloud}}));
        QStringList missing = AccountRegistry::missingAccounts({u"2"_s, u"3"_s});
        missing.sort();
        QCOMPARE(missing, (QStringList{u"b@x"_s, u"odd@x"_s}));
        AccountRegistry::remove(u"1"_s);
        QCOMPARE(AccountRegistry::missingAccounts({u"2"_s, u"3"_s}), QStringList{u"odd@x"_s});
    }

    // An account whose server login is not its address comes back with that
    // login: rebuilt with the address it would be refused.
    void registryKeepsTheLoginOfAUserNameAccount()
    {
        AccountRegistry::backupAccount(
            Account{.id = u"u"_s, .email = u"alice@example.org"_s, .provider = EmailProvider::imap, .userName = u"alice"_s});
        AccountRegistry::backupAccount(
            Account{.id = u"v"_s, .email = u"bob@example.org"_s, .provider = EmailProvider::imap, .userName = u""_s});
        const QList<RecoverableAccount> entries = AccountRegistry::recoverableAccounts();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].userName, std::optional<QString>(u"alice"_s));
        QCOMPARE(entries[0].makeAccount().loginName(), u"alice"_s);
        QCOMPARE(entries[1].userName, std::nullopt);
        QCOMPARE(entries[1].makeAccount().loginName(), u"bob@example.org"_s);
    }

    void rebuiltAccountsTakeTheirServersFromTheCatalogue_data()
    {
        QTest::addColumn<EmailProvider>("provider");
        QTest::addColumn<QString>("imapHost");
        QTest::addColumn<qint64>("imapPort");
        QTest::addColumn<QString>("smtpHost");
        QTest::addColumn<qint64>("smtpPort");
        QTest::addColumn<QString>("tokenID");
        QTest::newRow("gmail") << EmailProvider::gmail << u"imap.gmail.com"_s << qint64(993) << u"smtp.gmail.com"_s
                               << qint64(465) << u"com.orvane.keychain.gmail.id1"_s;
        const WellKnownProvider &microsoft = WellKnownProvider::outlookMicrosoft();
        QTest::newRow("graph") << EmailProvider::outlookGraph << microsoft.imapHost << qint64(microsoft.imapPort)
                               << microsoft.smtpHost << qint64(microsoft.smtpPort)
                               << u"com.orvane.keychain.graph.id1"_s;
        // Added with a password, which setup keeps under the password name.
        const WellKnownProvider &yahoo = WellKnownProvider::yahoo();
        QTest::newRow("yahoo") << EmailProvider::yahoo << yahoo.imapHost << qint64(yahoo.imapPort) << yahoo.smtpHost
                               << qint64(yahoo.smtpPort) << u"com.orvane.keychain.imap.id1"_s;
        // No servers of its own: its password must go to no one's server.
        QTest::newRow("imap") << EmailProvider::imap << QString() << qint64(993) << QString() << qint64(465)
                              << u"com.orvane.keychain.imap.id1"_s;
    }

    void rebuiltAccountsTakeTheirServersFromTheCatalogue()
    {
        QFETCH(EmailProvider, provider);
        const Account rebuilt = RecoverableAccount{u"id1"_s, u"me@x"_s, provider}.makeAccount();
        QFETCH(QString, imapHost);
        QFETCH(qint64, imapPort);
        QFETCH(QString, smtpHost);
        QFETCH(qint64, smtpPort);
        QFETCH(QString, tokenID);
        QCOMPARE(rebuilt.id, u"id1"_s);
        QCOMPARE(rebuilt.displayName, u"me@x"_s);
        QVERIFY(rebuilt.provider == provider);
        QCOMPARE(rebuilt.imapHost, imapHost);
        QCOMPARE(rebuilt.imapPort, imapPort);
        QCOMPARE(rebuilt.smtpHost, smtpHost);
        QCOMPARE(rebuilt.smtpPort, smtpPort);
        QCOMPARE(rebuilt.oauthTokenID, std::optional(tokenID));
        QVERIFY(rebuilt.isEnabled);
        QCOMPARE(rebuilt.sortOrder, 0);
    }

    // --- Sync-all

    void syncAllJudgesOnlyTheRunsEnabledAccounts()
    {
        const Account good = account(u"good"_s), bad = account(u"bad"_s), off = account(u"off"_s, false);
        publish({good, bad, off});
        // An old failure of the disabled account must not count.
        state->modifySyncStatusPerAccount(
            [](auto &statuses) { statuses.insert(u"off"_s, SyncStatus::failed(u"Old failure"_s)); });
        pass->outcome = [](AccountManager &manager, const QString &id) {
            if (id == u"bad"_s)
                manager.updateSyncStatus(id, SyncState::error, std::nullopt, u"Connection refused"_s);
            else
                manager.updateSyncStatus(id, SyncState::idle);
        };
        // A report for an account outside the run must not push the progress past 1.
        pass->extraReport.insert(u"good"_s, u"off"_s);
        double highest = 0;
        connect(state.get(), &AppState::globalSyncStatusChanged, this, [&] {
            if (state->globalSyncStatus().isSyncing())
                highest = std::max(highest, state->globalSyncStatus().progress);
        });
        LogRecorder log;
        ORV_AWAIT(state->syncAllAccounts());
        QCOMPARE(state->globalSyncStatus().kind, SyncStatus::Kind::succeeded);
        QCOMPARE(log.count(u"Starting progressive sync for 2 account(s)"_s), 1);
        QCOMPARE(log.count(u"Full sync completed — 1/2 accounts synced"_s), 1);
        QCOMPARE(highest, 1.0);
        QCOMPARE(describe(state->syncStatusPerAccount().value(u"bad"_s)), u"failed: Connection refused"_s);
        QCOMPARE(describe(state->syncStatusPerAccount().value(u"good"_s)),
                 u"succeeded "_s + kLastSynced.toString(Qt::ISODate));

        // Every enabled account failing fails the run with one of their messages.
        pass->outcome = [](AccountManager &manager, const QString &id) {
            manager.updateSyncStatus(id, SyncState::error, std::nullopt, u"Down: "_s + id);
        };
        pass->extraReport.clear();
        log.clear();
        ORV_AWAIT(state->syncAllAccounts());
        QVERIFY(QStringList({u"Down: good"_s, u"Down: bad"_s}).contains(state->globalSyncStatus().message));
        QCOMPARE(state->globalSyncStatus().kind, SyncStatus::Kind::failed);
        QCOMPARE(log.count(u"Sync finished — all 2 account(s) failed"_s), 1);

        // Sign-in problems are no failures of the run; the permanent callback is back.
        pass->outcome = [](AccountManager &manager, const QString &id) {
            manager.updateSyncStatus(id, SyncState::error, std::nullopt, std::nullopt, true);
        };
        ORV_AWAIT(state->syncAllAccounts());
        QCOMPARE(state->globalSyncStatus().kind, SyncStatus::Kind::succeeded);
        state->accountManager().updateSyncStatus(u"good"_s, SyncState::disabled);
        ORV_AWAIT(state->accountManager().announceAccountSynced(u"good"_s));
        QCOMPARE(describe(state->syncStatusPerAccount().value(u"good"_s)), u"idle"_s);
    }

    void overlappingRunsBothEndAndLeaveThePermanentCallback()
    {
        const Account only = account(u"acct"_s);
        publish({only});
        pass->outcome = [](AccountManager &manager, const QString &id) { manager.updateSyncStatus(id, SyncState::idle); };
        pass->hold = true;
        bool firstDone = false, secondDone = false;
        detach(syncAllThenMark(state.get(), &firstDone), u"first run"_s);
        QTRY_COMPARE(pass->entered, 1);
        detach(syncAllThenMark(state.get(), &secondDone), u"second run"_s);
        QTRY_COMPARE(pass->entered, 2);
        QCOMPARE(describe(state->globalSyncStatus()), u"syncing 0"_s);

        for (const AsyncResult<void> &gate : pass->gates)
            gate.setValue();
        QTRY_VERIFY(firstDone && secondDone);
        QCOMPARE(state->globalSyncStatus().kind, SyncStatus::Kind::succeeded);
        // A report after both runs reads as the permanent callback's.
        state->accountManager().updateSyncStatus(u"acct"_s, SyncState::disabled);
        ORV_AWAIT(state->accountManager().announceAccountSynced(u"acct"_s));
        QCOMPARE(describe(state->syncStatusPerAccount().value(u"acct"_s)), u"idle"_s);
    }

    // The footer shows a run's failure; a later good sync of that account,
    // periodic or asked for, takes it away, and a later failure does not.
    void aLaterSuccessClearsTheRunsFailure_data()
    {
        QTest::addColumn<bool>("single");
        QTest::newRow("periodic sync") << false;
        QTest::newRow("single-account sync") << true;
    }

    void aLaterSuccessClearsTheRunsFailure()
    {
        QFETCH(bool, single);
        const Account only = account(u"acct"_s);
        publish({only});
        SyncState outcome = SyncState::error;
        pass->outcome = [&outcome](AccountManager &manager, const QString &id) {
            manager.updateSyncStatus(id, outcome, std::nullopt,
                                     outcome == SyncState::error ? std::optional(u"Connection refused"_s) : std::nullopt);
        };
        const auto syncLater = [&] {
            if (single)
                ORV_AWAIT(state->syncAccount(only));
            else
                ORV_AWAIT(state->accountManager().syncAccount(u"acct"_s));
        };
        ORV_AWAIT(state->syncAllAccounts());
        QCOMPARE(describe(state->globalSyncStatus()), u"failed: Connection refused"_s);
        syncLater();
        QCOMPARE(describe(state->globalSyncStatus()), u"failed: Connection refused"_s);

        outcome = SyncState::idle;
        syncLater();
        QCOMPARE(describe(state->globalSyncStatus()), u"succeeded "_s + kLastSynced.toString(Qt::ISODate));
        // A failure after that is the account's own, not a run's.
        outcome = SyncState::error;
        syncLater();
        QCOMPARE(state->globalSyncStatus().kind, SyncStatus::Kind::succeeded);
        QCOMPARE(describe(state->syncStatusPerAccount().value(u"acct"_s)), u"failed: Connection refused"_s);
    }

    void statusTranslations_data()
    {
        QTest::addColumn<SyncState>("syncState");
        QTest::addColumn<bool>("reauth");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("progressive");
        QTest::addColumn<QString>("permanent");
        QTest::addColumn<QString>("single");
        const QString synced = u"succeeded "_s + kLastSynced.toString(Qt::ISODate);
        QTest::newRow("idle") << SyncState::idle << false << QString() << synced << synced << synced;
        QTest::newRow("error with text") << SyncState::error << false << u"Boom"_s << u"failed: Boom"_s
                                         << u"failed: Boom"_s << u"failed: Boom"_s;
        QTest::newRow("error without text") << SyncState::error << false << QString() << u"failed: Unknown error"_s
                                            << u"failed: Sync failed"_s << u"failed: Sync failed"_s;
        QTest::newRow("sign-in needed") << SyncState::error << true << QString() << u"auth: Sign in required"_s
                                        << u"auth: Sign in required"_s << u"failed: Sync failed"_s;
        QTest::newRow("disabled") << SyncState::disabled << false << QString() << u"syncing 0"_s << u"idle"_s
                                  << u"idle"_s;
    }

    void statusTranslations()
    {
        QFETCH(SyncState, syncState);
        QFETCH(bool, reauth);
        QFETCH(QString, error);
        const Account only = account(u"acct"_s);
        publish({only});
        pass->outcome = [&](AccountManager &manager, const QString &id) {
            manager.updateSyncStatus(id, syncState, std::nullopt,
                                     error.isEmpty() ? std::nullopt : std::optional<QString>(error), reauth);
        };
        const auto entry = [&] { return describe(state->syncStatusPerAccount().value(u"acct"_s)); };

        ORV_AWAIT(state->syncAllAccounts());
        QTEST(entry(), "progressive");
        ORV_AWAIT(state->accountManager().announceAccountSynced(u"acct"_s));
        QTEST(entry(), "permanent");
        ORV_AWAIT(state->syncAccount(only));
        QTEST(entry(), "single");
    }

    // The settings read the shared list: each successful pass, whatever
    // started it, brings the list's last-synced time up to the pass's.
    void aSuccessfulPassStampsTheSharedAccount()
    {
        Account only = account(u"acct"_s);
        only.lastSyncedAt = std::nullopt;
        publish({only});
        QDateTime passAt = kLastSynced.addDays(1);
        pass->outcome = [&passAt](AccountManager &manager, const QString &id) {
            manager.recordSyncSuccess(id, passAt);
            manager.updateSyncStatus(id, SyncState::idle);
        };
        const auto shared = [&] { return state->accounts().value(0).lastSyncedAt; };

        ORV_AWAIT(state->syncAllAccounts());
        QCOMPARE(shared(), std::optional(passAt));
        passAt = passAt.addSecs(90);
        ORV_AWAIT(state->accountManager().syncAccount(u"acct"_s));
        QCOMPARE(shared(), std::optional(passAt));
        passAt = passAt.addSecs(90);
        ORV_AWAIT(state->syncAccount(only));
        QCOMPARE(shared(), std::optional(passAt));

        // A failed pass leaves the last good time in place.
        pass->outcome = [](AccountManager &manager, const QString &id) {
            manager.updateSyncStatus(id, SyncState::error, std::nullopt, u"Connection refused"_s);
        };
        ORV_AWAIT(state->syncAccount(only));
        QCOMPARE(shared(), std::optional(passAt));
    }

    void reconnectOfAnUnknownAccountReadsAsSucceeded()
    {
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        ORV_AWAIT(state->reconnectAccount(u"stranger"_s));
        const SyncStatus status = state->syncStatusPerAccount().value(u"stranger"_s);
        QCOMPARE(status.kind, SyncStatus::Kind::succeeded);
        QVERIFY(status.at >= before);
    }

    // --- Unread counts and badge

    void badgeFollowsTheSettings_data()
    {
        QTest::addColumn<QVariant>("show");
        QTest::addColumn<QVariant>("source");
        QTest::addColumn<qint64>("badge");
        QTest::newRow("nothing set") << QVariant() << QVariant() << qint64(7);
        QTest::newRow("primary") << QVariant() << QVariant(u"primary"_s) << qint64(3);
        QTest::newRow("none") << QVariant() << QVariant(u"none"_s) << qint64(0);
        QTest::newRow("switch off") << QVariant(false) << QVariant() << qint64(0);
        QTest::newRow("switch not a boolean") << QVariant(u"off"_s) << QVariant() << qint64(7);
        QTest::newRow("other source") << QVariant(true) << QVariant(u"everything"_s) << qint64(7);
    }

    void badgeFollowsTheSettings()
    {
        QFETCH(QVariant, show);
        QFETCH(QVariant, source);
        const Account main = account(u"main"_s), side = account(u"side"_s, true, AccountTier::secondary);
        account(u"quiet"_s);
        publish({main, side});
        QList<Message> messages;
        for (int n = 0; n < 3; ++n)
            messages.append(inboxMessage(u"m%1"_s.arg(n), u"main"_s));
        for (int n = 0; n < 4; ++n)
            messages.append(inboxMessage(u"s%1"_s.arg(n), u"side"_s));
        // Read, trashed or outside the inbox: not counted.
        messages.append(inboxMessage(u"read"_s, u"quiet"_s, true));
        Message trashed = inboxMessage(u"trashed"_s, u"quiet"_s);
        trashed.isTrashed = true;
        Message archived = inboxMessage(u"archived"_s, u"quiet"_s);
        archived.isInbox = false;
        messages << trashed << archived;
        db->insertAll(messages);
        if (show.isValid())
            UserDefaults::standard().set(u"orvane.pref.showUnreadBadge"_s, show);
        if (source.isValid())
            UserDefaults::standard().set(u"general.badgeCountSource"_s, source);

        QList<qint64> badges;
        badgeHook = [&](qint64 count) { badges.append(count); };
        ORV_AWAIT(state->refreshUnreadCounts());
        QCOMPARE(state->unreadCountPerAccount(), (QHash<QString, qint64>{{u"main"_s, 3}, {u"side"_s, 4}}));
        QFETCH(qint64, badge);
        QCOMPARE(badges, QList<qint64>{badge});
    }

    // --- Account loading

    // A sync reports once per stored page: requests made while a count read
    // is under way share one more read, begun after the last of them, so
    // the counts shown include what was stored meanwhile.
    void countRequestsDuringAReadShareOneMoreRead()
    {
        const Account main = account(u"main"_s);
        publish({main});
        db->insert(inboxMessage(u"early"_s, u"main"_s));
        QList<qint64> badges;
        LogRecorder log;
        bool first = false, second = false, third = false;
        // Mail is stored and two more requests are made while the first
        // read applies its answer, so they come during a read however fast
        // the store answers; only a read begun after them counts the mail.
        badgeHook = [&](qint64 count) {
            badges.append(count);
            if (badges.size() != 1)
                return;
            db->insert(inboxMessage(u"late"_s, u"main"_s));
            detach(refreshThenMark(state.get(), &second), u"second count"_s);
            detach(refreshThenMark(state.get(), &third), u"third count"_s);
        };
        detach(refreshThenMark(state.get(), &first), u"first count"_s);
        QTRY_VERIFY(first && second && third);
        QCOMPARE(log.count(u"Refreshing unread counts"_s), 2);
        QCOMPARE(state->unreadCountPerAccount(), (QHash<QString, qint64>{{u"main"_s, 2}}));
        QCOMPARE(badges, (QList<qint64>{1, 2}));
    }

    // One new message has its counts read by its pass, its list refresh
    // and its body's fetch: the log tells of the one read that changed them.
    void onlyAReadThatChangesTheCountsIsLogged()
    {
        publish({account(u"main"_s)});
        db->insert(inboxMessage(u"new"_s, u"main"_s));
        LogRecorder log;
        for (int read = 0; read < 3; ++read)
            ORV_AWAIT(state->refreshUnreadCounts());
        QCOMPARE(state->unreadCountPerAccount(), (QHash<QString, qint64>{{u"main"_s, 1}}));
        QCOMPARE(log.count(u"Refreshing unread counts"_s, QtInfoMsg), 1);
    }

    // The pass goes on to its next page while the report's counts are
    // read: the report returns before the read has answered, and the counts
    // follow.
    void aReportDoesNotHoldThePassForItsCounts()
    {
        const Account only = account(u"acct"_s);
        publish({only});
        db->insert(inboxMessage(u"new"_s, u"acct"_s));
        const orvane::Task<> report = state->accountManager().announceAccountSynced(u"acct"_s);
        // (The store may answer before the report returns, so whether the
        // counts are there yet says nothing.)
        QVERIFY(report.isReady());
        QTRY_COMPARE(state->unreadCountPerAccount(), (QHash<QString, qint64>{{u"acct"_s, 1}}));
    }

    void emptyTableIsRebuiltFromTheRegistry()
    {
        AccountRegistry::backupAccount(Account{.id = u"g1"_s, .email = u"zed@gmail.com"_s,
                                               .provider = EmailProvider::gmail});
        AccountRegistry::backupAccount(Account{.id = u"i1"_s, .email = u"amy@example.org"_s,
                                               .provider = EmailProvider::imap});
        LogRecorder log;
        ORV_AWAIT(state->loadAccounts());
        QCOMPARE(log.count(u"Loaded 0 account(s) from database"_s), 1);
        QCOMPARE(log.count(u"Accounts table is empty but registry has 2 entries — attempting DB recovery"_s), 1);
        QCOMPARE(log.count(u"Recovered account "_s), 2);
        QCOMPARE(log.count(u"Account recovery complete — restored 2 account(s)"_s), 1);
        QCOMPARE(state->accounts().size(), 2);
        QCOMPARE(state->accounts().at(0).id, u"i1"_s);
        QCOMPARE(state->accounts().at(1).id, u"g1"_s);

        const auto row = db->row(u"SELECT * FROM accounts WHERE id = 'i1'"_s);
        QCOMPARE(row->text(u"imapHost"_s), QString());
        QCOMPARE(row->integer(u"imapPort"_s), 993);
        QCOMPARE(row->text(u"smtpHost"_s), QString());
        QCOMPARE(row->integer(u"smtpPort"_s), 465);
        QCOMPARE(row->text(u"oauthTokenID"_s), u"com.orvane.keychain.imap.i1"_s);

        // The next load reads the rebuilt rows and recovers nothing.
        log.clear();
        ORV_AWAIT(state->loadAccounts());
        QCOMPARE(log.count(u"Loaded 2 account(s) from database"_s), 1);
        QVERIFY(!log.contains(u"attempting DB recovery"_s));
    }

    // --- Re-authentication

    void reauthenticationRoutesByProvider()
    {
        auto calls = std::make_shared<QList<RecordingCoordinator::Call>>();
        std::exception_ptr failure;
        makeState({.reauthentication = [&](AccountManager &, std::shared_ptr<ConnectionPool>)
                                            -> std::unique_ptr<ReauthenticationCoordinator> {
            auto coordinator = std::make_unique<RecordingCoordinator>();
            coordinator->calls = calls;
            coordinator->failure = failure;
            return coordinator;
        }});

        // Password accounts are sent to the settings.
        const Account apple = account(u"apple"_s, true, AccountTier::primary, EmailProvider::icloud);
        ORV_AWAIT(state->reauthenticateAccount(apple));
        QCOMPARE(state->transientError(),
                 std::optional(u"Open Settings > Accounts > apple@example.org to update your password"_s));
        QVERIFY(calls->isEmpty());
        // So are those on a Google host that were added with a password.
        Account gmailPassword = account(u"gpw"_s, true, AccountTier::primary, EmailProvider::gmail);
        gmailPassword.oauthTokenID = providerRecipes::canonicalPasswordKey(u"gpw"_s);
        ORV_AWAIT(state->reauthenticateAccount(gmailPassword));
        QCOMPARE(state->transientError(),
                 std::optional(u"Open Settings > Accounts > gpw@example.org to update your password"_s));
        QVERIFY(calls->isEmpty());

        // A cancelled sign-in keeps the account waiting for one.
        Account outlook = account(u"ms"_s, false, AccountTier::primary, EmailProvider::outlook);
        outlook.oauthTokenID = u"com.orvane.keychain.graph.ms"_s;
        state->accountManager().markNeedsSignIn(u"ms"_s);
        // Its reason names the address: the user reads it, the log does not.
        failure = std::make_exception_ptr(std::runtime_error("The sign-in for ms@example.org was cancelled."));
        LogRecorder log;
        ORV_AWAIT(state->reauthenticateAccount(outlook));
        QCOMPARE(state->transientError(),
                 std::optional(u"Sign-in failed for ms@example.org: The sign-in for ms@example.org was cancelled."_s));
        QCOMPARE(log.count(u"Re-authentication failed for <private>: <private>"_s), 1);
        QVERIFY(!log.contains(u"ms@example.org"_s));
        QVERIFY(state->accountManager().accountsNeedingAuth().contains(u"ms"_s));
        QVERIFY(!state->syncStatusPerAccount().contains(u"ms"_s));

        // Moving to the Graph provider asks for the Graph scopes.
        failure = nullptr;
        calls->clear();
        ORV_AWAIT(state->reauthenticateAccount(outlook));
        QCOMPARE(calls->size(), 1);
        QCOMPARE(calls->at(0).kind, u"microsoft"_s);
        QVERIFY(calls->at(0).graphScopes);
        QCOMPARE(calls->at(0).keychainKey, outlook.oauthTokenID);
        QCOMPARE(calls->at(0).email, outlook.email);
        QCOMPARE(db->row(u"SELECT provider FROM accounts WHERE id = 'ms'"_s)->text(u"provider"_s), u"outlook_graph"_s);
        QCOMPARE(state->accounts().size(), 3);
        QVERIFY(!state->accountManager().accountsNeedingAuth().contains(u"ms"_s));
    }

    // --- Folders

    void emptyingAFolderRemovesItsLocalRows()
    {
        account(u"acct"_s);
        auto provider = std::make_shared<EmptyingProvider>(u"acct"_s);
        state->accountManager().adoptProvider(u"acct"_s, provider);
        QList<Message> messages;
        for (const auto &[id, path, labels, draft] :
             {std::tuple{u"upper"_s, u"TRASH"_s, QStringList(), false},
              {u"labelled"_s, u"Elsewhere"_s, QStringList{u"TRASH"_s}, false},
              {u"draft"_s, u"Trash"_s, QStringList(), true},
              {u"similar"_s, u"Elsewhere"_s, QStringList{u"TRASHED"_s}, false},
              {u"kept"_s, u"INBOX"_s, QStringList(), false}}) {
            Message message = makeMessage(id, u"acct"_s);
            message.folderPath = path;
            message.labels = labels;
            message.isDraft = draft;
            messages.append(message);
        }
        db->insertAll(messages);
        state->setVisibleMessageIDs({u"kept"_s, u"upper"_s, u"labelled"_s});
        state->setSelectedMessageIDs({u"upper"_s});
        QStringList spotlight;
        spotlightRemoveHook = [&](QStringList ids) -> orvane::Task<> {
            spotlight = ids;
            co_return;
        };
        state->modifyServerFoldersPerAccount([](auto &cache) { cache.insert(u"acct"_s, {}); });

        const MailFolder trash{.id = u"Trash"_s, .name = u"Trash"_s, .fullPath = u"Trash"_s,
                               .role = MailFolder::FolderRole::trash};
        LogRecorder log;
        const quint64 refreshes = state->messageListRefreshToken();
        QSignalSpy told(&test::processRepository().changes(), &MessageChanges::changed);
        ORV_AWAIT(state->emptyFolder(trash, u"acct"_s));
        QCOMPARE(provider->emptied, QStringList{u"Trash"_s});
        // The deleted rows are told with the views they left; nothing reloads.
        QCOMPARE(told.size(), 1);
        const MessageChange deleted = told.first().first().value<MessageChange>();
        QCOMPARE(QSet<QString>(deleted.ids.cbegin(), deleted.ids.cend()), (QSet<QString>{u"upper"_s, u"labelled"_s}));
        QVERIFY(deleted.moves);
        QCOMPARE(deleted.moves->size(), 2);
        for (const MessageMove &move : *deleted.moves) {
            QVERIFY(move.entered.isEmpty());
            QVERIFY(move.left.contains(u"ALL_MAIL"_s));
            QCOMPARE(move.left.contains(u"ALL_TRASH"_s), move.id == u"labelled"_s);
        }
        QCOMPARE(state->messageListRefreshToken(), refreshes);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE id IN ('upper', 'labelled')"_s), 0);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), 3);
        spotlight.sort();
        QCOMPARE(spotlight, (QStringList{u"labelled"_s, u"upper"_s}));
        QCOMPARE(state->visibleMessageIDs(), QStringList{u"kept"_s});
        QVERIFY(state->selectedMessageIDs().isEmpty());
        QVERIFY(state->pendingRemovalIDs().contains(u"upper"_s));
        QVERIFY(!state->serverFoldersPerAccount().contains(u"acct"_s));
        QCOMPARE(log.count(u"emptyFolder: removed 2 local messages for folder '"_s), 1);
    }

    void aFailingDeletionKeepsEveryRow()
    {
        account(u"acct"_s);
        auto provider = std::make_shared<EmptyingProvider>(u"acct"_s);
        state->accountManager().adoptProvider(u"acct"_s, provider);
        QList<Message> messages;
        for (int n = 0; n < 1801; ++n) {
            Message message = makeMessage(u"m%1"_s.arg(n, 4, 10, QLatin1Char('0')), u"acct"_s);
            message.folderPath = u"Big"_s;
            messages.append(message);
        }
        db->insertAll(messages);
        // The last slice holds one row; its deletion fails.
        db->execute(u"CREATE TRIGGER failing BEFORE DELETE ON messages WHEN OLD.id = 'm1800' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
        LogRecorder log;
        ORV_AWAIT(state->emptyFolder(MailFolder{.id = u"Big"_s, .name = u"Big"_s, .fullPath = u"Big"_s}, u"acct"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), 1801);
        QCOMPARE(log.count(u"emptyFolder local DB cleanup failed: "_s), 1);
        QVERIFY(state->pendingRemovalIDs().isEmpty());

        db->execute(u"DROP TRIGGER failing"_s);
        ORV_AWAIT(state->emptyFolder(MailFolder{.id = u"Big"_s, .name = u"Big"_s, .fullPath = u"Big"_s}, u"acct"_s));
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages"_s), 0);
        QCOMPARE(state->pendingRemovalIDs().size(), 1801);
    }

    void bulkEmptyingPicksByRoleThenByName()
    {
        QList<Account> accounts;
        QList<std::shared_ptr<EmptyingProvider>> providers;
        for (const QString &id : {u"broken"_s, u"named"_s, u"role"_s, u"none"_s}) {
            accounts.append(account(id));
            providers.append(std::make_shared<EmptyingProvider>(id));
            state->accountManager().adoptProvider(id, providers.last());
        }
        publish(accounts);
        const auto folder = [](const QString &name, const QString &path, MailFolder::FolderRole role) {
            return MailFolder{.id = path, .name = name, .fullPath = path, .role = role};
        };
        providers[0]->foldersError = std::make_exception_ptr(MailProviderError::timeout());
        providers[1]->folders = {folder(u"Old Deleted Items"_s, u"a"_s, MailFolder::FolderRole::custom),
                                 folder(u"Other"_s, u"x/Trash"_s, MailFolder::FolderRole::custom),
                                 folder(u"DELETED Items"_s, u"b"_s, MailFolder::FolderRole::custom),
                                 folder(u"Trash"_s, u"c"_s, MailFolder::FolderRole::custom)};
        providers[2]->folders = {folder(u"Trash"_s, u"named"_s, MailFolder::FolderRole::custom),
                                 folder(u"Bin"_s, u"Bin"_s, MailFolder::FolderRole::trash)};
        providers[3]->folders = {folder(u"Inbox"_s, u"INBOX"_s, MailFolder::FolderRole::inbox)};
        quint64 refreshes = state->messageListRefreshToken();
        LogRecorder log;
        ORV_AWAIT(state->emptyAllTrash());
        QCOMPARE(log.count(u"emptyAll trash failed for "_s), 1);
        QCOMPARE(providers[1]->emptied, QStringList{u"b"_s});
        QCOMPARE(providers[2]->emptied, QStringList{u"Bin"_s});
        QVERIFY(providers[3]->emptied.isEmpty());
        QCOMPARE(state->messageListRefreshToken(), refreshes);
    }

    // --- Screener

    void screenerDecisionsSpanAccountsAndRollBackTogether()
    {
        QList<std::pair<QString, QString>> engine; // address, raw decision
        makeState({.screenerDecisions = [&](QString email, ScreenerEntry::ScreenerDecision decision) -> orvane::Task<> {
            engine.append({email, toString(decision)});
            co_return;
        }});
        account(u"one"_s);
        account(u"two"_s);
        QList<Message> messages;
        for (const auto &[id, accountID, from, status] :
             {std::tuple{u"p1"_s, u"one"_s, u"Sender@Example.ORG"_s, std::optional(ScreenerStatus::pending)},
              {u"p2"_s, u"two"_s, u"sender@example.org"_s, std::optional(ScreenerStatus::pending)},
              {u"ok"_s, u"two"_s, u"sender@example.org"_s, std::optional(ScreenerStatus::approved)},
              {u"other"_s, u"one"_s, u"someone@example.org"_s, std::optional(ScreenerStatus::pending)}}) {
            Message message = makeMessage(id, accountID);
            message.fromAddress = from;
            message.screenerStatus = status;
            messages.append(message);
        }
        db->insertAll(messages);
        db->execute(u"INSERT INTO screener_queue (id, senderEmail, accountID, decision) VALUES "
                    "('q1', 'SENDER@example.org', 'one', 'pending'), ('q2', 'sender@example.org', 'two', 'pending'), "
                    "('q3', 'someone@example.org', 'one', 'pending')"_s);
        QCOMPARE(ORV_AWAIT(state->screenerPendingCount()), 3);

        // The second update fails: the first is undone too, and nobody is told.
        db->execute(u"CREATE TRIGGER failing BEFORE UPDATE ON messages BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
        ORV_AWAIT(state->rejectScreenerSender(u"Sender@EXAMPLE.org"_s));
        QVERIFY(state->transientError()->startsWith(u"Could not reject sender — "_s));
        QVERIFY(state->transientError()->contains(u"refused"_s));
        QCOMPARE(ORV_AWAIT(state->screenerPendingCount()), 3);
        QVERIFY(engine.isEmpty());
        db->execute(u"DROP TRIGGER failing"_s);

        const quint64 refreshes = state->messageListRefreshToken();
        QSignalSpy told(&test::processRepository().changes(), &MessageChanges::changed);
        ORV_AWAIT(state->rejectScreenerSender(u"Sender@EXAMPLE.org"_s));
        QCOMPARE(engine, (QList<std::pair<QString, QString>>{{u"sender@example.org"_s, u"reject"_s}}));
        // The decided rows are told, then the trash move; nothing reloads.
        QVERIFY(told.size() >= 2);
        const MessageChange decided = told.first().first().value<MessageChange>();
        QCOMPARE(QSet<QString>(decided.ids.cbegin(), decided.ids.cend()), (QSet<QString>{u"p1"_s, u"p2"_s}));
        QCOMPARE(decided.columns, QStringList{u"screenerStatus"_s});
        QCOMPARE(state->messageListRefreshToken(), refreshes);
        QCOMPARE(ORV_AWAIT(state->screenerPendingCount()), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM screener_queue WHERE decision = 'rejected' "
                             "AND decidedAt GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T*Z'"_s),
                 2);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM messages WHERE screenerStatus = 'rejected' AND isTrashed = 1"_s), 2);
        // Approved earlier: left alone.
        QCOMPARE(db->row(u"SELECT screenerStatus, isTrashed FROM messages WHERE id = 'ok'"_s)->integer(u"isTrashed"_s),
                 0);
    }
};
ORVANE_TEST_CLASS(AppStateSyncTests)

#include "AppStateSyncTests.moc"
