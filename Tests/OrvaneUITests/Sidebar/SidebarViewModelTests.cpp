#include "AppStateEngines.h"
#include "AwaitTask.h"
#include "FakeSidebarData.h"
#include "LogRecorder.h"
#include "ProcessViewServices.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Outbox/OutboxCounts.h"
#include "OrvaneDomain/Repository/MessageChanges.h"
#include "OrvaneDomain/Repository/ViewMembership.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/Sidebar/SidebarModel.h"
#include "OrvaneUI/Sidebar/SidebarViewModel.h"
#include "OrvaneUI/Support/AccessibilityAnnouncer.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

Account makeAccount(const QString &id, qint64 sortOrder = 0, bool enabled = true)
{
    Account a;
    a.id = id;
    a.displayName = id.toUpper();
    a.email = id + u"@example.org"_s;
    a.sortOrder = sortOrder;
    a.isEnabled = enabled;
    return a;
}

// A copy: callers often pass the temporary list of rows().
std::optional<SidebarRow> findRow(const QList<SidebarRow> &rows, const QString &key)
{
    for (const SidebarRow &row : rows) {
        if (row.key == key)
            return row;
    }
    return std::nullopt;
}

QStringList keys(const QList<SidebarRow> &rows, SidebarRow::Kind kind)
{
    QStringList out;
    for (const SidebarRow &row : rows) {
        if (row.kind == kind)
            out.append(row.key);
    }
    return out;
}

// A queue whose numbers the test sets, announcing each change.
class FakeOutbox final : public OutboxCounts {
public:
    qint64 pending = 0;
    qint64 pendingCount() const override { return pending; }
    qint64 failedCount() const override { return 0; }
};

} // namespace

Q_DECLARE_METATYPE(orvane::SyncStatus)

class SidebarViewModelTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        m_data = std::make_shared<test::FakeSidebarData>();
        m_sink = std::make_unique<RecordingAnnouncementSink>();
    }
    void cleanup()
    {
        m_model.reset();
        m_state.reset();
        m_data.reset();
        m_clock.reset();
        m_now = nullptr;
        m_keptCurrent = nullptr;
        m_env.reset();
    }

    // Unified totals over the visible accounts and one count per account,
    // a failed count reading 0 for that account only.
    void countsCoverVisibleAccountsAndFailSeparately()
    {
        showAccountsAAndBButNotH();
        m_data->counts.insert(u"b/INBOX|b"_s, 7);
        m_data->failingCounts.insert(u"b/INBOX|b"_s);
        m_data->counts.insert(u"a/Sent|a"_s, 2);
        SidebarViewModel &vm = model();
        ORV_AWAIT(vm.loadUnifiedCounts());

        QCOMPARE(vm.unifiedCounts().value(u"ALL_INBOXES"_s), 12);
        QCOMPARE(vm.accountCountsByUnifiedTag().value(u"ALL_INBOXES"_s),
                 (QHash<QString, qint64>{{u"a"_s, 5}, {u"b"_s, 0}}));
        QCOMPARE(vm.accountCountsByUnifiedTag().value(u"ALL_SENT"_s).value(u"a"_s), 2);
        // 14 folders, each once in total and once per visible account.
        QCOMPARE(m_data->countCalls.size(), 14 * 3);
        QVERIFY(!m_data->countCalls.join(u' ').contains(u"h/"_s));

        const QList<SidebarRow> rows = vm.rows();
        const std::optional<SidebarRow> inbox = findRow(rows, u"favorite:ALL_INBOXES"_s);
        QVERIFY(inbox);
        QCOMPARE(inbox->badge, std::optional<qint64>(12));
        QCOMPARE(inbox->badgeColor, u"#7EB8F7"_s);
        QCOMPARE(inbox->accessibilityLabel, u"All Inboxes, 12 messages"_s);
        QVERIFY(inbox->semibold);
        QVERIFY(!findRow(rows, u"favorite:ALL_SENT"_s)->semibold);
        QVERIFY(!findRow(rows, u"favorite:ALL_TRASH"_s)->badge);
        QCOMPARE(findRow(rows, u"favorite:ALL_TRASH"_s)->menu, QStringList{u"Empty All Trash"_s});
        QVERIFY(findRow(rows, u"favorite:ALL_INBOXES"_s)->menu.isEmpty());
        QCOMPARE(findRow(rows, u"section:accounts"_s)->detail, u"2/3"_s);

        // Counts off: no query, both maps emptied, badges and count labels gone.
        m_data->countCalls.clear();
        vm.setShowMessageCounts(false);
        QTRY_VERIFY(vm.unifiedCounts().isEmpty());
        QVERIFY(vm.accountCountsByUnifiedTag().isEmpty());
        QVERIFY(m_data->countCalls.isEmpty());
        const std::optional<SidebarRow> bare = findRow(vm.rows(), u"favorite:ALL_INBOXES"_s);
        QVERIFY(!bare->badge);
        QCOMPARE(bare->accessibilityLabel, u"All Inboxes"_s);
        QVERIFY(findRow(vm.rows(), u"section:accounts"_s)->detail.isEmpty());
    }

    // Rows moved between folders change the counts of the folders they left
    // and entered, in all and for their account, by the rows alone: no
    // count is read but an account's Spam, which lists its server folder
    // and is counted alone. A row of a hidden account counts nowhere.
    void movedRowsCarryTheirCounts()
    {
        showAccountsAAndBButNotH();
        m_data->counts.insert(u"ALL_MAIL|a,b"_s, 20);
        m_data->counts.insert(u"a/All Mail|a"_s, 9);
        m_data->counts.insert(u"ALL_TRASH|a,b"_s, 1);
        m_data->counts.insert(u"b/Trash|b"_s, 1);
        SidebarViewModel &vm = model();
        ORV_AWAIT(vm.loadUnifiedCounts());
        m_data->countCalls.clear();
        m_data->counts.insert(u"a/Spam|a"_s, 4);

        MessageChange change{{u"x"_s, u"y"_s, u"z"_s}, {u"isTrashed"_s, u"folderPath"_s, u"updatedAt"_s}, {}};
        change.moves = QList<MessageMove>{
            {u"x"_s, u"a"_s, {u"ALL_INBOXES"_s, u"ALL_MAIL"_s}, {u"ALL_TRASH"_s}},
            {u"y"_s, u"a"_s, {u"ALL_INBOXES"_s}, {u"ALL_SPAM"_s}},
            {u"z"_s, u"h"_s, {u"ALL_INBOXES"_s}, {u"ALL_TRASH"_s}},
        };
        test::processRepository().changes().publish(change);

        QCOMPARE(vm.unifiedCounts().value(u"ALL_INBOXES"_s), 10);
        QCOMPARE(vm.unifiedCounts().value(u"ALL_MAIL"_s), 19);
        QCOMPARE(vm.unifiedCounts().value(u"ALL_TRASH"_s), 2);
        QCOMPARE(vm.unifiedCounts().value(u"ALL_SPAM"_s), 1);
        QCOMPARE(vm.accountCountsByUnifiedTag().value(u"ALL_INBOXES"_s),
                 (QHash<QString, qint64>{{u"a"_s, 3}, {u"b"_s, 0}}));
        QCOMPARE(vm.accountCountsByUnifiedTag().value(u"ALL_MAIL"_s).value(u"a"_s), 8);
        QCOMPARE(vm.accountCountsByUnifiedTag().value(u"ALL_TRASH"_s),
                 (QHash<QString, qint64>{{u"a"_s, 1}, {u"b"_s, 1}}));
        QTRY_COMPARE(vm.accountCountsByUnifiedTag().value(u"ALL_SPAM"_s).value(u"a"_s), 4);
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QCOMPARE(m_data->countCalls, QStringList{u"a/Spam|a"_s});
        QCOMPARE(findRow(vm.rows(), u"favorite:ALL_INBOXES"_s)->badge, std::optional<qint64>(10));
    }

    // Rows a sync pass stored or took away change the counts by themselves,
    // as moved rows do, and read the labels and tags they may bring or take
    // away again; a move of the user's reads neither.
    void serverRowsCarryTheirCountsAndReadTheLabels()
    {
        showAccountsAAndBButNotH();
        m_data->counts.insert(u"ALL_MAIL|a,b"_s, 3);
        SidebarViewModel &vm = model();
        ORV_AWAIT(vm.loadUnifiedCounts());
        m_data->countCalls.clear();
        const int labelReads = m_data->labelCalls;
        m_data->labels.insert(u"a"_s, {u"Receipts"_s});
        m_data->flagCounts.insert(u"red"_s, 1);

        MessageChange arrived{{u"n1"_s, u"n2"_s, u"gone"_s}, {u"folderPath"_s, u"labels"_s, u"isInbox"_s}, {}};
        arrived.fromServer = true;
        arrived.moves = QList<MessageMove>{
            {u"n1"_s, u"a"_s, {}, {u"ALL_INBOXES"_s, u"ALL_MAIL"_s}},
            {u"n2"_s, u"a"_s, {}, {u"ALL_INBOXES"_s, u"ALL_MAIL"_s}},
            {u"gone"_s, u"a"_s, {u"ALL_MAIL"_s}, {}},
        };
        test::processRepository().changes().publish(arrived);
        QCOMPARE(vm.unifiedCounts().value(u"ALL_INBOXES"_s), 14);
        QCOMPARE(vm.unifiedCounts().value(u"ALL_MAIL"_s), 4);
        QCOMPARE(vm.accountCountsByUnifiedTag().value(u"ALL_INBOXES"_s).value(u"a"_s), 7);
        QTRY_COMPARE(vm.labelsPerAccount().value(u"a"_s), QStringList{u"Receipts"_s});
        QTRY_COMPARE(vm.tagItems().size(), 1);
        QCOMPARE(m_data->labelCalls, labelReads + 1);

        MessageChange moved{{u"n1"_s}, {u"isArchived"_s}, {}};
        moved.moves = QList<MessageMove>{{u"n1"_s, u"a"_s, {u"ALL_INBOXES"_s}, {}}};
        test::processRepository().changes().publish(moved);
        QCOMPARE(vm.unifiedCounts().value(u"ALL_INBOXES"_s), 13);
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QCOMPARE(m_data->labelCalls, labelReads + 1);
        QVERIFY(m_data->countCalls.isEmpty());
    }

    // A page of the sync whose rows took up or gave up only system labels
    // leads to no read of the labels; one whose deleted row gave up the
    // user's label takes it away from the sidebar.
    void serverRowsReadTheLabelsOnlyWhenAUserLabelCameOrWent()
    {
        showAccountsAAndBButNotH();
        m_data->labels.insert(u"a"_s, {u"Receipts"_s});
        SidebarViewModel &vm = model();
        ORV_AWAIT(vm.loadAccountLabels());
        QTRY_COMPARE(runningDetachedTasks(), 0);
        const int labelReads = m_data->labelCalls;
        const auto page = [](QStringList ids, QList<MessageMove> moves, QList<TouchedLabel> touched) {
            MessageChange change{std::move(ids), ViewMembership::placingColumns(), std::move(moves)};
            change.fromServer = true;
            change.touchedLabels = std::move(touched);
            return change;
        };

        test::processRepository().changes().publish(
            page({u"n1"_s}, {{u"n1"_s, u"a"_s, {}, {u"ALL_INBOXES"_s, u"ALL_MAIL"_s}}},
                 {{u"a"_s, u"INBOX"_s}, {u"a"_s, u"CATEGORY_UPDATES"_s}}));
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QCOMPARE(m_data->labelCalls, labelReads);
        QCOMPARE(vm.labelsPerAccount().value(u"a"_s), QStringList{u"Receipts"_s});

        m_data->labels.clear();
        test::processRepository().changes().publish(
            page({u"r1"_s}, {{u"r1"_s, u"a"_s, {u"ALL_MAIL"_s}, {}}}, {{u"a"_s, u"Receipts"_s}}));
        QTRY_VERIFY(vm.labelsPerAccount().isEmpty());
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QCOMPARE(m_data->labelCalls, labelReads + 1);
    }

    // Rows stored or deleted here (an import, an emptied folder) or a label
    // written can bring an account a label or take its last row away: the
    // labels are read again, and the counts move by the rows alone.
    void writtenLabelsAreReadAgain()
    {
        showAccountsAAndBButNotH();
        m_data->counts.insert(u"ALL_MAIL|a,b"_s, 3);
        SidebarViewModel &vm = model();
        ORV_AWAIT(vm.loadUnifiedCounts());
        QTRY_COMPARE(runningDetachedTasks(), 0);
        m_data->countCalls.clear();
        const int labelReads = m_data->labelCalls;
        const quint64 refreshes = m_state->messageListRefreshToken();
        m_data->labels.insert(u"a"_s, {u"IMPORTED"_s});

        MessageChange imported{{u"i1"_s, u"i2"_s}, ViewMembership::placingColumns(), {}};
        imported.moves = QList<MessageMove>{{u"i1"_s, u"a"_s, {}, {u"ALL_MAIL"_s}},
                                            {u"i2"_s, u"a"_s, {}, {u"ALL_MAIL"_s}}};
        test::processRepository().changes().publish(imported);
        QCOMPARE(vm.unifiedCounts().value(u"ALL_MAIL"_s), 5);
        QTRY_COMPARE(vm.labelsPerAccount().value(u"a"_s), QStringList{u"IMPORTED"_s});
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QCOMPARE(m_data->labelCalls, labelReads + 1);

        MessageChange removed{{u"i1"_s}, {u"labels"_s, u"updatedAt"_s}, QList<MessageMove>{}};
        m_data->labels.clear();
        test::processRepository().changes().publish(removed);
        QTRY_VERIFY(vm.labelsPerAccount().isEmpty());
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QCOMPARE(m_data->labelCalls, labelReads + 2);
        QVERIFY(m_data->countCalls.isEmpty());
        QCOMPARE(m_state->messageListRefreshToken(), refreshes);
    }

    // A run that started first but finishes last must not replace the
    // newer run's counts, nor bring back counts that were switched off.
    void olderCountRunNeverOverwritesNewer()
    {
        setAccounts({makeAccount(u"a"_s)});
        m_data->counts.insert(u"ALL_INBOXES|a"_s, 5);
        m_data->countDelay = 100ms;
        SidebarViewModel &vm = model();
        auto older = vm.loadUnifiedCounts();
        m_data->countDelay = 0ms;
        m_data->counts.insert(u"ALL_INBOXES|a"_s, 7);
        ORV_AWAIT(vm.loadUnifiedCounts());
        QCOMPARE(vm.unifiedCounts().value(u"ALL_INBOXES"_s), 7);
        m_data->clock->advance(100ms);
        ORV_AWAIT(std::move(older));
        QCOMPARE(vm.unifiedCounts().value(u"ALL_INBOXES"_s), 7);

        m_data->countDelay = 100ms;
        auto stale = vm.loadUnifiedCounts();
        m_data->countDelay = 0ms;
        vm.setShowMessageCounts(false);
        m_data->clock->advance(100ms);
        ORV_AWAIT(std::move(stale));
        QVERIFY(vm.unifiedCounts().isEmpty());
    }

    void loaderFailures()
    {
        test::LogRecorder log;
        setAccounts({makeAccount(u"a"_s)});
        m_data->labels = {{u"a"_s, {u"Receipts"_s, u"Work/Q1"_s}}};
        m_data->flagCounts = {{u"purple"_s, 3}, {u"red"_s, 0}, {u"magenta"_s, 9}};
        SidebarViewModel &vm = model();
        ORV_AWAIT(vm.loadAccountLabels());
        ORV_AWAIT(vm.loadTagItems());
        QCOMPARE(vm.tagItems().size(), 1);
        QCOMPARE(vm.tagItems().first().id, u"purple"_s);

        // A failed label load keeps the last labels and tells the user.
        m_data->labelsFail = true;
        ORV_AWAIT(vm.loadAccountLabels());
        QCOMPARE(vm.labelsPerAccount().value(u"a"_s).size(), 2);
        QCOMPARE(m_state->transientError(), std::optional<QString>(u"The disk is on fire."_s));
        QVERIFY(log.contains(u"loadAccountLabels failed: The disk is on fire."_s));

        // Other loaders empty their section and only log.
        m_data->flagsFail = true;
        m_data->bundlesFail = true;
        ORV_AWAIT(vm.loadTagItems());
        ORV_AWAIT(vm.loadBundleItems());
        QVERIFY(vm.tagItems().isEmpty());
        QVERIFY(vm.bundleItems().isEmpty());
        QVERIFY(log.contains(u"Unhandled error in SidebarView: The disk is on fire."_s));
        QVERIFY(log.contains(u"loadBundleItems failed: The disk is on fire."_s));
    }

    void bundlesListEveryBundleWithItsCount()
    {
        m_bundles = [] {
            return []() -> orvane::Task<QList<BundleInfo>> {
                co_return QList<BundleInfo>{{u"news"_s, u"News"_s, u"newspaper"_s, u"#112233"_s, 0},
                                            {u"travel"_s, u"Travel"_s, u"airplane"_s, u"nonsense"_s, 0}};
            }();
        };
        m_data->bundleCounts = {{u"news"_s, 4}};
        SidebarViewModel &vm = model();
        ORV_AWAIT(vm.loadBundleItems());
        const QList<SidebarRow> rows = vm.rows();
        const std::optional<SidebarRow> travel = findRow(rows, u"bundle:travel"_s);
        QVERIFY(travel);
        QCOMPARE(travel->accessibilityLabel, u"Travel, 0 messages"_s);
        QVERIFY(!travel->badge);
        QCOMPARE(travel->iconColor, u"secondary"_s);
        QCOMPARE(travel->badgeColor, u"blue"_s);
        QCOMPARE(findRow(rows, u"bundle:news"_s)->badge, std::optional<qint64>(4));
        QCOMPARE(findRow(rows, u"bundle:news"_s)->selectionTag, u"BUNDLE/news"_s);

        // Mail a rule's Set Bundle filed under a bundle no pattern names is
        // listed under it too, after the catalogue's.
        m_data->bundleCounts = {{u"news"_s, 4}, {u"Work"_s, 2}};
        ORV_AWAIT(vm.loadBundleItems());
        QCOMPARE(vm.bundleItems().size(), 3);
        QCOMPARE(vm.bundleItems().last(), (BundleSidebarItem{u"Work"_s, u"Work"_s, u"folder.fill"_s, u"#9EA8B8"_s, 2}));
        QCOMPARE(findRow(vm.rows(), u"bundle:Work"_s)->selectionTag, u"BUNDLE/Work"_s);
        vm.setExpandedBundles(false);
        QVERIFY(!findRow(vm.rows(), u"bundle:news"_s));
    }

    // The banner lists enabled accounts that need a sign-in or have a
    // connection error; only a growing number is announced.
    void attentionBannerAndAnnouncements()
    {
        setAccounts({makeAccount(u"a"_s), makeAccount(u"b"_s), makeAccount(u"c"_s), makeAccount(u"off"_s, 0, false)});
        SidebarViewModel &vm = model();
        AccountManager &manager = m_state->accountManager();
        manager.updateSyncStatus(u"off"_s, SyncState::error, std::nullopt, u"Refused"_s);
        manager.updateSyncStatus(u"c"_s, SyncState::error, std::nullopt, u"Needs a token"_s, true);
        QVERIFY(vm.accountsNeedingAttention().isEmpty());
        QVERIFY(m_sink->texts().isEmpty());

        manager.markNeedsSignIn(u"a"_s);
        manager.markNeedsSignIn(u"b"_s);
        QCOMPARE(m_sink->texts(), (QStringList{u"1 account needs attention. Check the sidebar for details."_s,
                                               u"2 accounts need attention. Check the sidebar for details."_s}));
        QCOMPARE(vm.attentionTitle(), u"2 accounts need attention"_s);

        manager.clearNeedsSignIn(u"b"_s);
        QCOMPARE(m_sink->texts().size(), 2);
        QCOMPARE(vm.attentionTitle(), u"1 account needs attention"_s);
        QCOMPARE(vm.attentionAccessibilityLabel(), u"1 account needs attention"_s);
        const QVariantMap row = vm.attentionRowsVariant().first().toMap();
        QCOMPARE(row.value(u"action"_s).toString(), u"Sign In"_s);
        QCOMPARE(row.value(u"identifier"_s).toString(), u"sidebar.auth.a"_s);

        manager.updateSyncStatus(u"b"_s, SyncState::error, std::nullopt, u"Server unreachable"_s);
        QCOMPARE(m_sink->texts().last(), u"2 accounts need attention. Check the sidebar for details."_s);
        QCOMPARE(m_sink->texts().size(), 3);
        const QVariantMap retry = vm.attentionRowsVariant().last().toMap();
        QCOMPARE(retry.value(u"action"_s).toString(), u"Retry"_s);
        QCOMPARE(retry.value(u"errorText"_s).toString(), u"Server unreachable"_s);
        QCOMPARE(retry.value(u"accessibilityLabel"_s).toString(), u"b@example.org, connection failed"_s);
    }

    void hidingAnAccount_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("afterHiding");
        QTest::newRow("own folder") << u"a/Work"_s << u"ALL_INBOXES"_s;
        QTest::newRow("own label") << u"a/LABEL/x"_s << u"ALL_INBOXES"_s;
        QTest::newRow("account with a longer id") << u"ab/INBOX"_s << u"ab/INBOX"_s;
        QTest::newRow("unified") << u"ALL_SENT"_s << u"ALL_SENT"_s;
    }
    void hidingAnAccount()
    {
        QFETCH(QString, selected);
        QFETCH(QString, afterHiding);
        setAccounts({makeAccount(u"a"_s), makeAccount(u"ab"_s, 1), makeAccount(u"c"_s, 2)});
        SidebarViewModel &vm = model();
        m_state->setSelectedFolderPath(selected);
        QSignalSpy refresh(m_state.get(), &AppState::messageListRefreshTokenChanged);
        ORV_AWAIT(vm.setAccountVisible(u"c"_s, false));
        ORV_AWAIT(vm.setAccountVisible(u"a"_s, false));
        QCOMPARE(m_state->selectedFolderPath(), afterHiding);
        QCOMPARE(UserDefaults::standard().stringArrayValue(u"sidebar.hiddenAccountIDs"_s).value_or(QStringList()),
                 (QStringList{u"a"_s, u"c"_s}));
        QCOMPARE(refresh.count(), 2);
        const QList<SidebarRow> rows = vm.rows();
        QCOMPARE(findRow(rows, u"section:accounts"_s)->detail, u"1/3"_s);
        const std::optional<SidebarRow> hidden = findRow(rows, u"account:a"_s);
        QVERIFY(!hidden->included);
        QCOMPARE(hidden->includeAccessibilityLabel, u"Show A in unified folders"_s);
        // Showing again leaves the selection alone.
        ORV_AWAIT(vm.setAccountVisible(u"a"_s, true));
        QCOMPARE(m_state->selectedFolderPath(), afterHiding);
        QCOMPARE(findRow(vm.rows(), u"section:accounts"_s)->detail, u"2/3"_s);
    }

    void selectionAndAccountListReactions()
    {
        setAccounts({makeAccount(u"a"_s)});
        SidebarViewModel &vm = model();
        m_state->setSelectedFolderPath(u"INBOX"_s);
        m_state->setSelectedFolderPath(u"nobody"_s);
        QTest::qWait(0);
        QCOMPARE(m_state->selectedFolderPath(), u"nobody"_s);
        m_state->setSelectedFolderPath(u"a"_s);
        QTRY_COMPARE(m_state->selectedFolderPath(), u"a/INBOX"_s);
        QVERIFY(vm.expandedAccounts().contains(u"a"_s));

        // One account added to a non-empty list opens; two at once do not.
        m_state->setAccounts({makeAccount(u"a"_s), makeAccount(u"new"_s)});
        QVERIFY(vm.expandedAccounts().contains(u"new"_s));
        m_state->setAccounts({makeAccount(u"a"_s), makeAccount(u"new"_s), makeAccount(u"x"_s), makeAccount(u"y"_s)});
        QVERIFY(!vm.expandedAccounts().contains(u"y"_s));
    }

    // An opened account: its seven folders, the loading row until its list
    // arrives, then its filtered server folders indented by depth and its labels.
    void openedAccountRows()
    {
        setAccounts({makeAccount(u"a"_s)});
        m_state->setUnreadCountPerAccount({{u"a"_s, 3}});
        m_data->labels = {{u"a"_s, {u"Work/Q1"_s}}};
        SidebarViewModel &vm = model();
        ORV_AWAIT(vm.loadAccountLabels());
        const std::optional<SidebarRow> header = findRow(vm.rows(), u"account:a"_s);
        QCOMPARE(header->accessibilityLabel, u"A, a@example.org, 3 unread"_s);
        QCOMPARE(header->toggleText, u"Expand A"_s);
        QCOMPARE(header->badge, std::optional<qint64>(3));
        QVERIFY(header->selectionTag.isEmpty());

        vm.toggleAccountExpansion(u"a"_s);
        QList<SidebarRow> rows = vm.rows();
        QCOMPARE(keys(rows, SidebarRow::Kind::standardFolder).size(), 7);
        QVERIFY(findRow(rows, u"loading:a"_s));
        const std::optional<SidebarRow> inbox = findRow(rows, u"folder:a:INBOX"_s);
        QCOMPARE(inbox->selectionTag, u"a/INBOX"_s);
        QCOMPARE(inbox->accessibilityIdentifier, u"sidebar.folder.a.INBOX"_s);
        QCOMPARE(inbox->accessibilityLabel, u"Inbox, 3 unread"_s);
        QCOMPARE(findRow(rows, u"folder:a:Trash"_s)->menu, QStringList{u"Empty Trash"_s});
        QVERIFY(findRow(rows, u"folder:a:Sent"_s)->menu.isEmpty());

        MailFolder projects;
        projects.id = u"p"_s;
        projects.name = u"Q1"_s;
        projects.fullPath = u"Projects/2024/Q1"_s;
        m_state->setServerFoldersPerAccount({{u"a"_s, {projects}}});
        rows = vm.rows();
        QVERIFY(!findRow(rows, u"loading:a"_s));
        const std::optional<SidebarRow> folder = findRow(rows, u"server:a:p"_s);
        QCOMPARE(folder->indent, 16 + 24);
        QCOMPARE(folder->selectionTag, u"a/Projects/2024/Q1"_s);
        QCOMPARE(folder->accessibilityIdentifier, u"sidebar.serverfolder.a.p"_s);
        const std::optional<SidebarRow> label = findRow(rows, u"label:a:Work/Q1"_s);
        QCOMPARE(label->selectionTag, u"a/LABEL/Work/Q1"_s);
        QCOMPARE(label->accessibilityLabel, u"Label: Work/Q1"_s);

        // A list with nothing left after filtering: no sub-header, no loading row.
        projects.role = MailFolder::FolderRole::sent;
        m_state->setServerFoldersPerAccount({{u"a"_s, {projects}}});
        rows = vm.rows();
        QVERIFY(!findRow(rows, u"folders:a"_s));
        QVERIFY(!findRow(rows, u"loading:a"_s));
    }

    // Imported mail has a folder of its own under the account, listed once
    // the account holds any, and not again among the labels.
    void importedMailFolderRow()
    {
        setAccounts({makeAccount(u"a"_s), makeAccount(u"b"_s, 1)});
        m_data->labels = {{u"a"_s, {u"IMPORTED"_s, u"Work"_s}}, {u"b"_s, {u"Work"_s}}};
        SidebarViewModel &vm = model();
        ORV_AWAIT(vm.loadAccountLabels());
        vm.toggleAccountExpansion(u"a"_s);
        vm.toggleAccountExpansion(u"b"_s);
        const QList<SidebarRow> rows = vm.rows();
        const std::optional<SidebarRow> imported = findRow(rows, u"folder:a:Imported"_s);
        QVERIFY(imported);
        QCOMPARE(imported->title, u"Imported"_s);
        QCOMPARE(imported->selectionTag, u"a/Imported"_s);
        QCOMPARE(imported->accessibilityIdentifier, u"sidebar.folder.a.Imported"_s);
        QVERIFY(!findRow(rows, u"label:a:IMPORTED"_s));
        QVERIFY(findRow(rows, u"label:a:Work"_s));
        QVERIFY(!findRow(rows, u"folder:b:Imported"_s));
    }

    void unifiedFolderOpensPerVisibleAccount()
    {
        setAccounts({makeAccount(u"a"_s), makeAccount(u"b"_s, 1), makeAccount(u"h"_s, 2)});
        UserDefaults::standard().set(u"sidebar.hiddenAccountIDs"_s, QStringList{u"h"_s});
        SidebarViewModel &vm = model();
        vm.toggleUnifiedFolderExpansion(u"ALL_SENT"_s);
        const QStringList children = keys(vm.rows(), SidebarRow::Kind::unifiedAccount);
        QCOMPARE(children, (QStringList{u"unified:ALL_SENT:a"_s, u"unified:ALL_SENT:b"_s}));
        const std::optional<SidebarRow> first = findRow(vm.rows(), children.first());
        QCOMPARE(first->selectionTag, u"a/Sent"_s);
        QCOMPARE(first->accessibilityIdentifier, u"sidebar.unified.ALL_SENT.a"_s);
        vm.toggleUnifiedFolderExpansion(u"ALL_SENT"_s);
        QVERIFY(keys(vm.rows(), SidebarRow::Kind::unifiedAccount).isEmpty());
    }

    void renameSheet()
    {
        setAccounts({makeAccount(u"a"_s)});
        SidebarViewModel &vm = model();
        MailFolder folder;
        folder.id = u"old"_s;
        folder.name = u"Old"_s;
        folder.fullPath = u"Old"_s;
        vm.beginRename(folder, u"a"_s);
        QVERIFY(vm.renameSheetOpen());
        QCOMPARE(vm.renameText(), u"Old"_s);
        vm.setRenameText(u" \t\n "_s);
        QVERIFY(!vm.canRename());
        ORV_AWAIT(vm.commitFolderRename());
        QVERIFY(!m_state->transientError());

        // Without a connected provider the rename fails; the sheet stays.
        vm.setRenameText(u"  New  "_s);
        QVERIFY(vm.canRename());
        ORV_AWAIT(vm.commitFolderRename());
        QCOMPARE(m_state->transientError(), std::optional<QString>(MailProviderError::notConnected().description()));
        QVERIFY(vm.renameSheetOpen());
        QCOMPARE(vm.renameText(), u"  New  "_s);

        vm.cancelRename();
        QVERIFY(!vm.renameSheetOpen());
        QVERIFY(vm.renamingAccountID().isEmpty());
    }

    // Waits for start-up in 200 ms steps at most 150 times, then loads.
    void startupWaitsForBootstrapAtMostThirtySeconds()
    {
        auto clock = std::make_shared<net::ManualContinuousClock>();
        m_clock = clock;
        SidebarViewModel &vm = model();
        vm.start();
        for (int step = 0; step < SidebarViewModel::bootstrapPollLimit; ++step) {
            QTRY_COMPARE(clock->sleeperCount(), 1);
            QCOMPARE(m_data->labelCalls, 0);
            clock->advance(200ms);
        }
        QTRY_COMPARE(m_data->labelCalls, 1);
        QCOMPARE(clock->requestedSleeps().size(), SidebarViewModel::bootstrapPollLimit);

        // Once start-up is complete the loaders run at once.
        m_model.reset();
        m_state->setIsBootstrapComplete(true);
        model().start();
        QTRY_COMPARE(m_data->labelCalls, 2);
        QCOMPARE(clock->requestedSleeps().size(), SidebarViewModel::bootstrapPollLimit);
    }

    void footerTexts_data()
    {
        QTest::addColumn<SyncStatus>("status");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("idle") << SyncStatus::idle() << u"idle"_s << u"Idle"_s;
        QTest::newRow("start of a sync") << SyncStatus::syncing(0) << u"syncing"_s << u"0%"_s;
        QTest::newRow("truncated percentage") << SyncStatus::syncing(0.999) << u"syncing"_s << u"99%"_s;
        QTest::newRow("failed") << SyncStatus::failed(u"No route"_s) << u"failed"_s << u"No route"_s;
        QTest::newRow("sign-in") << SyncStatus::authRequired(u"Sign in"_s) << u"authRequired"_s << u"Sign in"_s;
        QTest::newRow("succeeded") << SyncStatus::succeeded(QDateTime::currentDateTimeUtc().addSecs(-300))
                                   << u"succeeded"_s << u"Updated 5 min ago"_s;
    }
    void footerTexts()
    {
        QFETCH(SyncStatus, status);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        SidebarViewModel &vm = model();
        m_state->setGlobalSyncStatus(status);
        QCOMPARE(vm.footerStatusKind(), kind);
        QCOMPARE(vm.footerStatusText(), text);
    }

    // A count update keeps the rows (and their delegates); an opened
    // account changes the row list and resets the model.
    void listModelRefreshes()
    {
        setAccounts({makeAccount(u"a"_s)});
        SidebarViewModel &vm = model();
        SidebarModel rows(&vm);
        QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
        const int inbox = rows.indexOfTag(u"ALL_INBOXES"_s);
        QVERIFY(inbox > 0);
        m_data->counts.insert(u"ALL_INBOXES|a"_s, 3);
        ORV_AWAIT(vm.loadUnifiedCounts());
        QCOMPARE(reset.count(), 0);
        QVERIFY(changed.count() >= 1);
        QCOMPARE(rows.data(rows.index(inbox), SidebarModel::BadgeRole).toLongLong(), 3);
        QCOMPARE(rows.data(rows.index(inbox), SidebarModel::KindRole).toString(), u"unifiedFolder"_s);

        QCOMPARE(rows.indexOfTag(u"a/INBOX"_s), -1);
        vm.toggleAccountExpansion(u"a"_s);
        QCOMPARE(reset.count(), 1);
        const int accountInbox = rows.indexOfTag(u"a/INBOX"_s);
        QVERIFY(accountInbox > inbox);
        QCOMPARE(rows.data(rows.index(accountInbox), SidebarModel::IdentifierRole).toString(),
                 u"sidebar.folder.a.INBOX"_s);
        QCOMPARE(rows.indexOfTag(QString()), -1);
    }

    // Notices that come while a notice's read is held (a sync's pages) are
    // only remembered: exactly one more read follows, of what they all
    // asked, and the sidebar ends on what that read after the last found.
    void noticesDuringAReadAreReadOnceAfterIt()
    {
        setAccounts({makeAccount(u"a"_s)});
        m_data->counts.insert(u"ALL_INBOXES|a"_s, 2);
        SidebarViewModel &vm = model();
        ORV_AWAIT(vm.loadUnifiedCounts());
        QTRY_COMPARE(runningDetachedTasks(), 0);
        const qsizetype countsPerRead = m_data->countCalls.size();
        m_data->countCalls.clear();
        const int labelReads = m_data->labelCalls;

        m_data->countDelay = 100ms;
        test::processRepository().changes().publish({u"r1"_s}, {u"isRead"_s});
        QTRY_COMPARE(m_data->countCalls.size(), 1);
        m_data->counts.insert(u"ALL_INBOXES|a"_s, 5);
        m_data->labels.insert(u"a"_s, {u"Receipts"_s});
        for (int page = 0; page < 5; ++page)
            test::processRepository().changes().publish({u"p"_s + QString::number(page)}, {u"isRead"_s, u"labels"_s});
        QCoreApplication::processEvents();
        QCOMPARE(m_data->countCalls.size(), 1);
        QCOMPARE(m_data->labelCalls, labelReads);
        QCOMPARE(vm.unifiedCounts().value(u"ALL_INBOXES"_s), 2);

        m_data->countDelay = 0ms;
        m_data->clock->advance(100ms);
        QTRY_COMPARE(runningDetachedTasks(), 0);
        QCOMPARE(m_data->countCalls.size(), 2 * countsPerRead);
        QCOMPARE(m_data->labelCalls, labelReads + 1);
        QCOMPARE(vm.unifiedCounts().value(u"ALL_INBOXES"_s), 5);
        QCOMPARE(vm.labelsPerAccount().value(u"a"_s), QStringList{u"Receipts"_s});
        QCOMPARE(findRow(vm.rows(), u"favorite:ALL_INBOXES"_s)->badge, std::optional<qint64>(5));
    }

    // A refresh tells only the rows that read differently: one changed
    // badge repaints its row, and the same rows again tell nothing.
    void listModelTellsOnlyChangedRows()
    {
        setAccounts({makeAccount(u"a"_s)});
        SidebarViewModel &vm = model();
        SidebarModel rows(&vm);
        QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
        const int inbox = rows.indexOfTag(u"ALL_INBOXES"_s);
        m_data->counts.insert(u"ALL_INBOXES|a"_s, 3);
        ORV_AWAIT(vm.loadUnifiedCounts());
        QSet<int> told;
        for (const QList<QVariant> &signal : std::as_const(changed)) {
            for (int row = signal.at(0).toModelIndex().row(); row <= signal.at(1).toModelIndex().row(); ++row)
                told.insert(row);
        }
        QVERIFY(told.contains(inbox));
        QVERIFY(!told.contains(0));
        QVERIFY(told.size() < rows.rowCount());

        changed.clear();
        ORV_AWAIT(vm.loadUnifiedCounts());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(rows.data(rows.index(inbox), SidebarModel::BadgeRole).toLongLong(), 3);
    }

    // The Outbox badge follows the queue: a message that leaves it (sent,
    // retried, cancelled) takes its count with it without any list refresh.
    void outboxBadgeFollowsTheQueue()
    {
        // The queue is handed to the state when it is made.
        FakeOutbox outbox;
        outbox.pending = 1;
        AppState::Collaborators collaborators;
        collaborators.outbox = &outbox;
        m_state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore(),
                                             AppState::PlatformHooks{},
                                             std::move(collaborators));
        setAccounts({makeAccount(u"a"_s)});
        m_data->counts.insert(u"ALL_OUTBOX|a"_s, 1);
        SidebarViewModel &vm = model();
        ORV_AWAIT(vm.loadUnifiedCounts());
        QCOMPARE(findRow(vm.rows(), u"favorite:ALL_OUTBOX"_s)->badge, std::optional<qint64>(1));

        m_data->counts.insert(u"ALL_OUTBOX|a"_s, 0);
        outbox.pending = 0;
        Q_EMIT outbox.countsChanged();
        QTRY_VERIFY(!findRow(vm.rows(), u"favorite:ALL_OUTBOX"_s)->badge);
        // The queue goes before the model and the state that read it.
        m_model.reset();
        m_state.reset();
    }

    // "Updated … ago" keeps counting on the injected clocks: the footer is
    // told when the text turns over (every second, then every minute), and
    // another status stops the ticking.
    void footerElapsedTimeKeepsCounting()
    {
        auto clock = std::make_shared<net::ManualContinuousClock>();
        m_clock = clock;
        QDateTime now(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
        m_now = [&now] { return now; };
        SidebarViewModel &vm = model();
        QSignalSpy footer(&vm, &SidebarViewModel::footerChanged);
        m_state->setGlobalSyncStatus(SyncStatus::succeeded(now.addSecs(-59)));
        QCOMPARE(vm.footerStatusText(), u"Updated 59 sec ago"_s);
        footer.clear();

        QTRY_COMPARE(clock->sleeperCount(), 1);
        now = now.addSecs(1);
        clock->advance(1s);
        QTRY_COMPARE(footer.count(), 1);
        QCOMPARE(vm.footerStatusText(), u"Updated 1 min ago"_s);
        QTRY_COMPARE(clock->sleeperCount(), 1);
        QCOMPARE(clock->requestedSleeps().last(), net::ContinuousClock::Duration(60s));
        now = now.addSecs(60);
        clock->advance(60s);
        QTRY_COMPARE(footer.count(), 2);
        QCOMPARE(vm.footerStatusText(), u"Updated 2 min ago"_s);

        m_state->setGlobalSyncStatus(SyncStatus::idle());
        QTRY_COMPARE(clock->sleeperCount(), 0);
        QCOMPARE(vm.footerStatusText(), u"Idle"_s);
    }

    // While push keeps the mail current the footer says so rather than
    // counting from the last pass; when push drops it counts again within a
    // minute, and a failure keeps its own text.
    void footerSaysUpToDateWhilePushKeepsMailCurrent()
    {
        auto clock = std::make_shared<net::ManualContinuousClock>();
        m_clock = clock;
        bool pushUp = true;
        m_keptCurrent = [&pushUp] { return pushUp; };
        SidebarViewModel &vm = model();
        QSignalSpy footer(&vm, &SidebarViewModel::footerChanged);
        m_state->setGlobalSyncStatus(SyncStatus::succeeded(QDateTime::currentDateTimeUtc().addSecs(-3600)));
        QCOMPARE(vm.footerStatusText(), u"Up to date"_s);

        pushUp = false;
        footer.clear();
        QTRY_COMPARE(clock->sleeperCount(), 1);
        QCOMPARE(clock->requestedSleeps().last(), net::ContinuousClock::Duration(60s));
        clock->advance(60s);
        QTRY_COMPARE(footer.count(), 1);
        QCOMPARE(vm.footerStatusText(), u"Updated 1 hr ago"_s);

        pushUp = true;
        m_state->setGlobalSyncStatus(SyncStatus::failed(u"No route"_s));
        QCOMPARE(vm.footerStatusText(), u"No route"_s);
    }

    // An account the sidebar says needs attention is not "Up to date" in the
    // footer, though push seemed up and the last run succeeded: the footer
    // names its failure, and goes back once the account connects again.
    void footerAgreesWithAnAccountThatNeedsAttention()
    {
        setAccounts({makeAccount(u"a"_s), makeAccount(u"b"_s, 1)});
        m_keptCurrent = [] { return true; };
        SidebarViewModel &vm = model();
        m_state->setGlobalSyncStatus(SyncStatus::succeeded(QDateTime::currentDateTimeUtc()));
        QCOMPARE(vm.footerStatusText(), u"Up to date"_s);
        QSignalSpy footer(&vm, &SidebarViewModel::footerChanged);
        const QString failure = u"The server imap.example.org does not answer"_s;
        m_state->accountManager().updateSyncStatus(u"b"_s, SyncState::error, std::nullopt, failure);
        QCOMPARE(vm.attentionRowsVariant().size(), 1);
        QVERIFY(footer.count() > 0);
        QCOMPARE(vm.footerStatusKind(), u"failed"_s);
        QCOMPARE(vm.footerStatusText(), failure);

        m_state->accountManager().updateSyncStatus(u"b"_s, SyncState::idle);
        QCOMPARE(vm.footerStatusKind(), u"succeeded"_s);
        QCOMPARE(vm.footerStatusText(), u"Up to date"_s);
    }

    // The counts switch written by another window or program reaches the
    // sidebar without its own control: off empties the counts, on loads them.
    void countsSettingChangedElsewhere()
    {
        setAccounts({makeAccount(u"a"_s)});
        m_data->counts.insert(u"ALL_INBOXES|a"_s, 4);
        SidebarViewModel &vm = model();
        ORV_AWAIT(vm.loadUnifiedCounts());
        QCOMPARE(vm.unifiedCounts().value(u"ALL_INBOXES"_s), 4);
        QSignalSpy switched(&vm, &SidebarViewModel::showMessageCountsChanged);

        UserDefaults elsewhere(UserDefaults::standard().domain());
        elsewhere.set(u"sidebar.showMessageCounts"_s, false);
        QTRY_COMPARE(switched.count(), 1);
        QVERIFY(!vm.showMessageCounts());
        QTRY_VERIFY(vm.unifiedCounts().isEmpty());

        elsewhere.set(u"sidebar.showMessageCounts"_s, true);
        QTRY_COMPARE(switched.count(), 2);
        QTRY_COMPARE(vm.unifiedCounts().value(u"ALL_INBOXES"_s), 4);
    }

    void breachTexts()
    {
        SidebarViewModel &vm = model();
        m_state->updateBreachAlertCount(1);
        QCOMPARE(vm.breachHelpText(), u"1 breach alert — check Security settings"_s);
        m_state->updateBreachAlertCount(1000);
        QCOMPARE(vm.breachAccessibilityLabel(), u"1000 breach alerts"_s);
    }

private:
    SidebarViewModel &model()
    {
        if (!m_model) {
            SidebarViewModel::Services services;
            services.data = m_data;
            services.announcer = m_sink.get();
            services.bundles = m_bundles;
            services.clock = m_clock ? m_clock : std::make_shared<net::ManualContinuousClock>();
            services.now = m_now;
            services.mailKeptCurrent = m_keptCurrent;
            m_state->setIsBootstrapComplete(m_state->isBootstrapComplete());
            m_model = std::make_unique<SidebarViewModel>(test::processViewServices(*m_state), UserDefaults::standard(), services);
        }
        return *m_model;
    }

    // Accounts a and b shown, h hidden; 12 in All Inboxes, 5 of them a's.
    void showAccountsAAndBButNotH()
    {
        setAccounts({makeAccount(u"a"_s), makeAccount(u"b"_s, 1), makeAccount(u"h"_s, 2)});
        UserDefaults::standard().set(u"sidebar.hiddenAccountIDs"_s, QStringList{u"h"_s});
        m_data->counts.insert(u"ALL_INBOXES|a,b"_s, 12);
        m_data->counts.insert(u"a/INBOX|a"_s, 5);
    }

    void setAccounts(const QList<Account> &accounts)
    {
        m_state->setAccounts(accounts);
        m_state->accountManager().replaceAccounts(accounts);
    }

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<test::DesktopState> m_state;
    std::shared_ptr<test::FakeSidebarData> m_data;
    std::unique_ptr<RecordingAnnouncementSink> m_sink;
    std::shared_ptr<net::ManualContinuousClock> m_clock;
    std::function<QDateTime()> m_now;
    std::function<bool()> m_keptCurrent;
    BundleCatalog m_bundles;
    std::unique_ptr<SidebarViewModel> m_model;
};

ORVANE_TEST_CLASS(SidebarViewModelTests)
#include "SidebarViewModelTests.moc"
