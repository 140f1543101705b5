/*
 * Tests single start-up steps and the hooks that bootstrap() leaves behind. Some tests write
 * preferences, call one step directly and compare the selection or the outbox policies; others run
 * bootstrap() and then speak to the state through notifications or the account manager. The latter
 * go on after the state is destroyed, because posted requests and observers can outlive it and
 * must then do nothing. seed() builds a plain state, and tests that need collaborators of their
 * own put another in its place.
 */
#include "AppStateEngines.h"
#include "BootstrapFakes.h"
#include "LogRecorder.h"
#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/AccountSetup/AccountRegistry.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"

#include <QTest>

using namespace orvane;
using namespace orvane::test;
using namespace Qt::StringLiterals;

namespace {

const QString kFolderKey = MessageSelection::lastSelectedFolderPathKey();
const QString kAccountKey = MessageSelection::lastSelectedAccountIDKey();
// Marks an absent value in the data tables. An empty text could not serve, as it is a separate
// case in the clinical address rows.
const QString kNone = u"<none>"_s;

Account account(const QString &id, const QString &email, AccountTier tier = AccountTier::secondary)
{
    Account made{.id = id, .email = email, .displayName = id};
    made.tier = tier;
    return made;
}

// Reads the marker back as no value, so that an expected absence compares equal to an empty
// optional.
std::optional<QString> optionalText(const QString &text)
{
    return text == kNone ? std::nullopt : std::optional<QString>(text);
}

// Removes the key for the marker, so a row can ask for a missing setting whatever was stored
// before.
void storeOrRemove(const QString &key, const QString &value)
{
    if (value == kNone)
        UserDefaults::standard().remove(key);
    else
        UserDefaults::standard().set(key, value);
}

} // namespace

// The start-up steps that stand on their own: the folder preference, the
// health-information seeding and the four account-manager hooks.
class BootstrapStepTests : public RepositoryTestCase {
    Q_OBJECT

    std::unique_ptr<AppState> m_state;

protected:
    void seed() override
    {
        KeychainManager::resetFallbackStorageForTesting();
        test::resetProcessOutbox();
        UserDefaults &defaults = UserDefaults::standard();
        // These keys are the input of the steps tested here; a value left by another test would
        // change which folder is chosen or which accounts are blocked.
        for (const QString &key : {AccountRegistry::registryKey(), QString(prefkeys::generalDefaultFolderBehavior), kFolderKey,
                                   kAccountKey, OutboxManager::clinicalEmailsKey()})
            defaults.remove(key);
        m_state = std::make_unique<AppState>(test::desktopAccountManager(), test::processStore());
    }

private Q_SLOTS:
    void cleanup()
    {
        // Empty when a test has destroyed the state itself, in which case that test has already
        // awaited the shutdown.
        if (m_state)
            awaitTask(m_state->accountManager().shutdown());
        m_state.reset();
        QTRY_COMPARE_WITH_TIMEOUT(runningDetachedTasks(), 0, 30000);
    }

    void folderPreference_data()
    {
        // The first four columns are the input; the last two are the selection expected after the
        // step.
        QTest::addColumn<QString>("behavior");
        QTest::addColumn<QStringList>("tiers"); // one account per entry, ids a0, a1, ...
        QTest::addColumn<QString>("storedFolder");
        QTest::addColumn<QString>("storedAccount");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("folder");

        const QStringList two{u"secondary"_s, u"secondary"_s};
        // Work and a1 are stored yet play no part: without a preference the result is no account
        // and the unified inbox.
        QTest::newRow("absent: unified inbox") << kNone << two << u"Work"_s << u"a1"_s << kNone << u"ALL_INBOXES"_s;
        QTest::newRow("all_inboxes") << u"all_inboxes"_s << two << kNone << kNone << kNone << u"ALL_INBOXES"_s;
        // Values are matched with their case, so this spelling counts as unknown and falls back to
        // the unified inbox.
        QTest::newRow("unknown value") << u"Primary_Inbox"_s << two << kNone << kNone << kNone << u"ALL_INBOXES"_s;
        // Both a1 and a2 are primary, and the first of them in list order is taken.
        QTest::newRow("primary_inbox: the primary account")
            << u"primary_inbox"_s << QStringList{u"secondary"_s, u"primary"_s, u"primary"_s} << kNone << kNone
            << u"a1"_s << u"INBOX"_s;
        QTest::newRow("primary_inbox: none primary, the first")
            << u"primary_inbox"_s << two << kNone << kNone << u"a0"_s << u"INBOX"_s;
        // The expected values are the ones the test selects before the step, so they show that
        // nothing was changed.
        QTest::newRow("primary_inbox: no accounts, unchanged")
            << u"primary_inbox"_s << QStringList{} << kNone << kNone << u"before"_s << u"before-folder"_s;
        QTest::newRow("last_selected: both stored")
            << u"last_selected"_s << two << u"Work/Projects"_s << u"a1"_s << u"a1"_s << u"Work/Projects"_s;
        // The two missing keys act differently: the account is cleared, while the folder keeps its
        // earlier value.
        QTest::newRow("last_selected: neither stored")
            << u"last_selected"_s << two << kNone << kNone << kNone << u"before-folder"_s;
    }

    void folderPreference()
    {
        QFETCH(QString, behavior);
        QFETCH(QStringList, tiers);
        QFETCH(QString, storedFolder);
        QFETCH(QString, storedAccount);
        QFETCH(QString, account);
        QFETCH(QString, folder);

        QList<Account> accounts;
        // The leading :: is needed because the fetched column called account hides the helper. The
        // ID takes the list's size before the append, which gives a0, a1 and so on.
        for (const QString &tier : tiers)
            accounts.append(::account(u"a"_s + QString::number(accounts.size()), u"x@example.org"_s,
                                      *fromString<AccountTier>(tier)));
        m_state->setAccounts(accounts);
        // Suppressed so that the starting selection is not itself written to the keys that are
        // compared at the end.
        m_state->setSuppressSelectionPersistence(true);
        m_state->setSelectedAccountID(u"before"_s);
        m_state->setSelectedFolderPath(u"before-folder"_s);
        m_state->setSuppressSelectionPersistence(false);
        // Stored after the starting selection, so the step reads exactly what the row describes.
        storeOrRemove(QString(prefkeys::generalDefaultFolderBehavior), behavior);
        storeOrRemove(kFolderKey, storedFolder);
        storeOrRemove(kAccountKey, storedAccount);

        m_state->applyDefaultFolderPreference();

        QCOMPARE(m_state->selectedAccountID(), optionalText(account));
        QCOMPARE(m_state->selectedFolderPath(), folder);
        // Suppression must be off again after the step, or the user's later selections would not
        // be stored.
        QVERIFY(!m_state->suppressSelectionPersistence());
        // The step never writes the user's last selection back.
        QCOMPARE(UserDefaults::standard().stringValue(kFolderKey), optionalText(storedFolder));
        QCOMPARE(UserDefaults::standard().stringValue(kAccountKey), optionalText(storedAccount));
    }

    void clinicalAccountsAreBlocked_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QStringList>("blocked");

        QTest::newRow("absent") << kNone << QStringList{};
        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("mixed case, spaces, empty entries")
            << u" CLINIC@example.org ,, ,front.Desk@Example.ORG,"_s << QStringList{u"clinic"_s, u"desk"_s};
        QTest::newRow("nobody of ours") << u"someone@else.org"_s << QStringList{};
    }

    void clinicalAccountsAreBlocked()
    {
        QFETCH(QString, listed);
        QFETCH(QStringList, blocked);
        storeOrRemove(OutboxManager::clinicalEmailsKey(), listed);
        OutboxManager &outbox = test::processOutbox();
        AppState::Collaborators collaborators;
        // Seeding writes to this outbox, the same one the test reads its overrides from
        // afterwards.
        collaborators.outboxPolicies = &outbox;
        m_state = std::make_unique<AppState>(test::desktopAccountManager(), test::processStore(),
                                             AppState::PlatformHooks{},
                                             std::move(collaborators));
        m_state->setAccounts({account(u"clinic"_s, u"Clinic@Example.org"_s),
                              account(u"desk"_s, u"front.desk@example.org"_s),
                              account(u"home"_s, u"home@example.org"_s), account(u"blank"_s, QString())});
        // Set before the step to show that seeding adds to the existing overrides and does not
        // replace them.
        outbox.setPHIPAPolicyOverride(PHIPAPolicy::warn, u"home"_s);

        m_state->seedPHIPAOverrides();

        // For the mixed row this makes three entries: home at warn, clinic and desk at block. In
        // the other rows only home remains.
        QHash<QString, PHIPAPolicy> expected{{u"home"_s, PHIPAPolicy::warn}};
        for (const QString &id : blocked)
            expected.insert(id, PHIPAPolicy::block);
        QCOMPARE(outbox.phipaPolicyOverrides(), expected);
    }

    void requestsPostedAroundTheStateObjectsEndDoNothing()
    {
        // Installs the notification observers; without it the requests below would have no
        // receiver and the test would pass for nothing.
        awaitTask(m_state->bootstrap());
        awaitTask(m_state->accountManager().shutdown());
        const QList<QPair<QString, QVariantMap>> requests{
            {orvComposeRequested, {}},
            {orvOpenMessageRequested, {{u"messageId"_s, u"1"_s}}},
            {orvSyncAllRequested, {}},
            {orvMainWindowVisibilityChanged, {{u"isVisible"_s, true}}},
            {orvAppActivityChanged, {{u"isActive"_s, true}}},
            {orvBreachDetected, {}},
        };
        // Made after startup and shutdown, so their own lines are not taken for a reaction to the
        // requests.
        LogRecorder log;
        // Handed over but not yet run when the object goes, then posted
        // after it is gone.
        for (const auto &[name, info] : requests)
            NotificationCenter::defaultCenter().post(name, {}, info);
        m_state.reset();
        for (const auto &[name, info] : requests)
            NotificationCenter::defaultCenter().post(name, {}, info);
        // Both rounds have to be delivered before the log is read, otherwise its silence would
        // prove nothing.
        settlePostedWork();
        QTRY_COMPARE(runningDetachedTasks(), 0);
        // A handler that still ran is recognised by a line in the state's or the account manager's
        // category; lines from elsewhere are ignored.
        for (const LogRecorder::Entry &entry : log.entries())
            QVERIFY2(!entry.category.endsWith(u".AppState"_s) && !entry.category.endsWith(u".AccountManager"_s),
                     qPrintable(entry.message));
    }

    void hooksReportTheStateAndFeedFetchedBodiesToTracking()
    {
        auto tracker = std::make_shared<EnvelopeRecordingTracker>();
        // Only the tracker is supplied to the pipeline, so each message handed over for tracking
        // ends up in its list of calls.
        m_state = std::make_unique<AppState>(test::desktopAccountManager(), test::processStore(),
                                             AppState::PlatformHooks{},
                                             test::withPipeline({.subscriptionTracker = tracker}));
        awaitTask(m_state->bootstrap());
        AccountManager &manager = m_state->accountManager();

        // The account with a count of zero has to be reported too and not left out.
        m_state->setUnreadCountPerAccount({{u"acct"_s, 3}, {u"other"_s, 0}});
        QCOMPARE(awaitTask(manager.askUnreadCounts()), (QHash<QString, int>{{u"acct"_s, 3}, {u"other"_s, 0}}));
        m_state->setSelectedAccountID(u"acct"_s);
        QCOMPARE(awaitTask(manager.askCurrentViewedAccount()), std::optional<QString>(u"acct"_s));

        db->addAccount(u"acct"_s);
        Message row = makeMessage(u"row-1"_s, u"acct"_s);
        // With no provider UID in the row, the envelope is expected to carry the row's own ID in
        // that field.
        row.providerUID = std::nullopt;
        row.subject = u"Weekly digest"_s;
        row.fromName = u"Digest"_s;
        row.toAddresses = {u"me@example.org"_s};
        row.ccAddresses = {u"cc@example.org"_s};
        // Filled in so that the empty list checked below means the hidden recipients were left
        // out, not that there were none.
        row.bccAddresses = {u"hidden@example.org"_s};
        row.inReplyTo = u"<earlier@example.org>"_s;
        // Differs from the fetched text, so the checks can tell which of the two reached the
        // tracker.
        row.bodyText = u"stored text"_s;
        row.bodyHTML = u"<p>stored</p>"_s;
        row.isRead = true;
        row.listUnsubscribeHeader = u"<https://example.org/unsub>"_s;
        db->insert(row);
        const MessageBody body{.messageID = u"row-1"_s, .textBody = u"fetched"_s, .htmlBody = std::nullopt};

        LogRecorder log;
        awaitTask(manager.announceBodyFetched(u"row-1"_s, u"acct"_s, body));
        QCOMPARE(tracker->calls.size(), 1);
        const EnvelopeRecordingTracker::Call &call = tracker->calls.first();
        QCOMPARE(call.envelope.id, u"row-1"_s);
        QCOMPARE(call.envelope.providerUID, u"row-1"_s);
        QCOMPARE(call.envelope.subject, row.subject);
        QCOMPARE(call.envelope.toAddresses, (QList<EmailAddress>{{u"me@example.org"_s, std::nullopt}}));
        QCOMPARE(call.envelope.ccAddresses, (QList<EmailAddress>{{u"cc@example.org"_s, std::nullopt}}));
        QVERIFY(call.envelope.bccAddresses.isEmpty() && call.envelope.replyToAddresses.isEmpty());
        // The row's In-Reply-To goes along, as the pipeline scores a reply by it.
        QCOMPARE(call.envelope.inReplyTo, row.inReplyTo);
        QVERIFY(call.envelope.references.isEmpty());
        // The stored text stays out of the envelope; the fetched body travels beside it as a
        // separate argument.
        QVERIFY(!call.envelope.bodyText && !call.envelope.bodyHTML && call.envelope.attachments.isEmpty());
        QCOMPARE(call.envelope.listUnsubscribeHeader, row.listUnsubscribeHeader);
        QVERIFY(call.body);
        QCOMPARE(call.body->textBody, body.textBody);
        // Comes from the stored row, which was marked as read; the announcement itself carries no
        // such flag.
        QVERIFY(call.wasRead);
        QCOMPARE(call.accountID, u"acct"_s);

        // A body whose row is gone reaches nobody and logs nothing.
        awaitTask(manager.announceBodyFetched(u"no-such-row"_s, u"acct"_s, body));
        QCOMPARE(tracker->calls.size(), 1);
        QVERIFY(!log.contains(u"Subscription tracking"_s));

        // Once the state object is gone, its observer is inert.
        const QList<std::shared_ptr<AccountManagerObserver>> observers = manager.observers();
        // The copied list keeps the observers alive beyond the state. Were it empty, the loop
        // below would check nothing.
        QVERIFY(!observers.isEmpty());
        awaitTask(manager.shutdown());
        m_state.reset();
        // Describes a sender with no contact entry, so an observer that still handled new messages
        // could be noticed by a row in the contacts table.
        MessageEnvelope envelope;
        envelope.id = u"row-1"_s;
        envelope.fromAddress = u"new.sender@example.org"_s;
        for (const std::shared_ptr<AccountManagerObserver> &observer : observers) {
            QVERIFY(awaitTask(observer->unreadCounts()).isEmpty());
            QCOMPARE(awaitTask(observer->currentViewedAccount()), std::nullopt);
            awaitTask(observer->bodyFetched(u"row-1"_s, u"acct"_s, body));
            awaitTask(observer->newMessagesSynced(u"acct"_s, {envelope}));
        }
        // Still the one call from the first announcement; the observers left over added none.
        QCOMPARE(tracker->calls.size(), 1);
        QCOMPARE(db->integer(u"SELECT COUNT(*) FROM contacts"_s), 0);
    }
};

ORVANE_TEST_CLASS(BootstrapStepTests)

#include "BootstrapStepTests.moc"
