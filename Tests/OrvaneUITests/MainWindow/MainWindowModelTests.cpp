#include "AppStateEngines.h"
#include "InstantComposeServices.h"
#include "ProcessViewServices.h"
#include "RepositoryFixture.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Consent/EULAManager.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneUI/Compose/ComposeRecipientsModel.h"
#include "OrvaneUI/MainWindow/MainWindowModel.h"
#include "OrvaneUI/MainWindow/TransientErrorModel.h"
#include "OrvaneUI/Onboarding/OnboardingViewModel.h"
#include "OrvaneUI/Sidebar/SidebarModel.h"
#include "OrvaneUI/Sidebar/SidebarViewModel.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace orvane;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

Account account(const QString &id)
{
    Account a;
    a.id = id;
    a.email = id + u"@example.org"_s;
    return a;
}

// A host as QML makes it: the engine's services (the state's, with the
// process's engines), then completion.
std::unique_ptr<MainWindowModel> makeHost(test::DesktopState *state = nullptr)
{
    auto host = std::make_unique<MainWindowModel>(UserDefaults::standard());
    host->useServices(state ? test::processViewServices(*state) : test::withProcessEngines({}));
    host->componentComplete();
    return host;
}

} // namespace

// When the window shows the first-run sheet, which services its views use, and
// what it remembers of its split.
class MainWindowModelTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        // The terms gate comes first; these cases are past it.
        test::processEULA().markAccepted(false);
    }
    void cleanup()
    {
        // The sidebar's start-up wait ends on its next step once its host is gone.
        QTRY_COMPARE(orvane::runningDetachedTasks(), 0);
        m_env.reset();
    }

    // Without the program's services the window is a new user's: the sheet
    // shows over empty accounts of the host's own, until it is skipped for good.
    void withoutAStateANewUserSeesTheSheetUntilSkipping()
    {
        auto host = makeHost();
        QVERIFY(host->standsIn());
        QVERIFY(host->sidebarViewModel() && host->onboarding());
        // The stand-in has no store to list: the list pane stays a placeholder.
        QVERIFY(!host->messageList());
        QVERIFY(host->showsOnboarding());
        QSignalSpy shows(host.get(), &MainWindowModel::showsOnboardingChanged);
        host->onboarding()->skip();
        QCOMPARE(shows.count(), 1);
        QVERIFY(!host->showsOnboarding());
        QCOMPARE(UserDefaults::standard().boolValue(u"onboarding.hasSkipped"_s), std::optional<bool>(true));
        // The next start.
        QVERIFY(!makeHost()->showsOnboarding());
    }

    // The program's state: the sheet waits for start-up, stays away once
    // an account exists, and closes when the first account arrives.
    void theProgramsStateDecidesAfterStartUp()
    {
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        auto host = makeHost(&state);
        QVERIFY(!host->standsIn());
        QVERIFY(host->messageList());
        QVERIFY(!host->showsOnboarding());
        state.setIsBootstrapComplete(true);
        QVERIFY(host->showsOnboarding());
        state.setAccounts({account(u"alice"_s)});
        QVERIFY(!host->showsOnboarding());
        // The last account gone again: offered again.
        state.setAccounts({});
        QVERIFY(host->showsOnboarding());

        test::DesktopState withAccount{test::desktopAccountManager(), test::processStore()};
        withAccount.setAccounts({account(u"bob"_s)});
        withAccount.setIsBootstrapComplete(true);
        QVERIFY(!makeHost(&withAccount)->showsOnboarding());
    }

    // The program's services handed over later replace the stand-in; a
    // state that goes first takes the views with it.
    void aLaterStateReplacesTheStandIn()
    {
        auto host = makeHost();
        QSignalSpy rebuilt(host.get(), &MainWindowModel::viewModelsChanged);
        auto state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        host->useServices(test::processViewServices(*state));
        QCOMPARE(rebuilt.count(), 1);
        QVERIFY(!host->standsIn());
        QVERIFY(host->messageList());
        state.reset();
        QCOMPARE(rebuilt.count(), 2);
        QVERIFY(!host->sidebarViewModel());
        QVERIFY(!host->showsOnboarding());
    }

    // The window reads the selection's tag and the undo offer through the
    // host, and the sidebar's rows through their model: each follows the
    // program's parts, a tap selects, and the toast's Undo takes the offer.
    void theWindowFollowsTheSelectionAndTheUndoOffer()
    {
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        auto host = makeHost(&state);
        SidebarViewModel *sidebar = host->sidebarViewModel();
        QSignalSpy hostTag(host.get(), &MainWindowModel::selectedTagChanged);
        QSignalSpy sidebarTag(sidebar, &SidebarViewModel::selectedTagChanged);
        state.setSelectedFolderPath(u"ALL_CONTACTS"_s);
        QCOMPARE(host->selectedTag(), u"ALL_CONTACTS"_s);
        QCOMPARE(sidebar->selectedTag(), u"ALL_CONTACTS"_s);
        QCOMPARE(hostTag.count(), 1);
        QCOMPARE(sidebarTag.count(), 1);
        QVERIFY(sidebar->setProperty("selectedTag", u"ALL_SENT"_s));
        QCOMPARE(state.selectedFolderPath(), u"ALL_SENT"_s);

        QSignalSpy undo(host.get(), &MainWindowModel::undoChanged);
        QVERIFY(!host->hasUndo());
        state.setLastUndoableAction(UndoableAction::archived({u"a"_s, u"b"_s}));
        QCOMPARE(undo.count(), 1);
        QVERIFY(host->hasUndo());
        QCOMPARE(host->undoLabel(), u"Archive 2 messages"_s);
        host->undoLastAction();
        QTRY_VERIFY(!state.lastUndoableAction());
        QVERIFY(!host->hasUndo());
        QCOMPARE(host->undoLabel(), QString());
    }

    // A start-up that could not open the store says why at once: its error
    // stands in the banner over the failures that follow from it (each read
    // of the store that never opened), until the user dismisses it.
    void aFailedStartUpSaysWhyBeforeWhatFollowsFromIt()
    {
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        TransientErrorModel banner;
        banner.useServices(test::processViewServices(state));
        QSignalSpy changed(&banner, &TransientErrorModel::messageChanged);
        const QString why = u"Database failed to initialize: Failed to prepare encrypted database: The database key "
                            u"cannot be read: the secret store is locked or did not answer. Unlock the login keyring"_s;
        state.setBootstrapError(why);
        QCOMPARE(banner.message(), why);
        QVERIFY(changed.count() >= 1);
        state.setTransientError(u"Failed to load messages: Database has not been initialized. Call initialize() first."_s);
        QCOMPARE(banner.message(), why);

        banner.dismiss();
        QCOMPARE(banner.message(), QString());
        QVERIFY(!state.transientError());
        // What goes wrong afterwards shows as before.
        state.setTransientError(u"Could not move messages."_s);
        QCOMPARE(banner.message(), u"Could not move messages."_s);
    }

    // Selecting the outbox (All Outbox or an account's Outbox) puts the
    // outbox's own list in the list pane; any other selection the messages.
    // The outbox selects no message: the reading pane lets go of the one the
    // previous list had selected.
    void theOutboxSelectionShowsTheOutboxList()
    {
        auto state = std::make_unique<test::DesktopState>(test::desktopAccountManager(), test::processStore());
        auto host = makeHost(state.get());
        QVERIFY(host->outboxModelObject());
        QSignalSpy switched(host.get(), &MainWindowModel::showsOutboxChanged);
        for (const auto &[tag, shows] : {std::pair{u"ALL_OUTBOX"_s, true}, std::pair{u"INBOX"_s, false},
                                         std::pair{u"acct/Outbox"_s, true}, std::pair{u"ALL_SENT"_s, false}}) {
            state->setSelectedMessageIDs({u"inbox-message"_s});
            state->setSelectedFolderPath(tag);
            QCOMPARE(host->showsOutbox(), shows);
            if (shows)
                QVERIFY(state->selectedMessageIDs().isEmpty());
        }
        QCOMPARE(switched.count(), 4);
        host.reset();
    }

    // A request of the state (New Message here, a link or a reply elsewhere)
    // opens the one compose window and is taken back at once; another
    // request brings the same window forward; once closed, the window's
    // session finishes on its own.
    void composeRequestsShareOneWindow()
    {
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        state.setAccounts({account(u"alice"_s)});
        auto host = makeHost(&state);
        auto clock = std::make_shared<net::ManualContinuousClock>();
        QObject application;
        host->setComposeSessionFactory([&](std::optional<ComposeContext>) {
            return test::openComposeSession(state, test::instantComposeServices(m_env->root(), clock), &application);
        });
        QSignalSpy requested(host.get(), &MainWindowModel::composeWindowRequested);

        host->newMessage();
        QPointer<ui::ComposeSession> session = host->composeSession();
        QVERIFY(session);
        QVERIFY(!state.isComposeWindowOpen());
        QCOMPARE(requested.count(), 1);
        // The window was shown: its one account is the sender.
        QCOMPARE(session->viewModel()->recipients()->selectedAccountID(), std::optional(u"alice"_s));

        state.openComposeWindow(ComposeContext{});
        QCOMPARE(host->composeSession(), session.data());
        QCOMPARE(requested.count(), 2);
        QVERIFY(!state.isComposeWindowOpen());

        host->composeWindowClosed();
        QVERIFY(!host->composeSession());
        clock->advance(10s);
        QTRY_VERIFY(!session);
        // The next request gets a window of its own.
        host->newMessage();
        QPointer<ui::ComposeSession> next = host->composeSession();
        QVERIFY(next);
        host->composeWindowClosed();
        clock->advance(10s);
        QTRY_VERIFY(!next);
    }

    // When the first-run sheet is offered: as the main content appears, and
    // on later changes of start-up and of the number of accounts.
    void onboardingRules_data()
    {
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("accounts");
        QTest::addColumn<bool>("skipped");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("shows");
        // As the main content appears.
        QTest::newRow("appear: ready, no account") << true << 0 << false << u""_s << true;
        QTest::newRow("appear: skipped") << true << 0 << true << u""_s << false;
        QTest::newRow("appear: an account") << true << 1 << false << u""_s << false;
        QTest::newRow("appear: starting up") << false << 0 << false << u""_s << false;
        // Start-up ends.
        QTest::newRow("start-up ends, no account") << false << 0 << false << u"complete"_s << true;
        QTest::newRow("start-up ends, skipped") << false << 0 << true << u"complete"_s << false;
        QTest::newRow("start-up ends, an account") << false << 1 << false << u"complete"_s << false;
        // The number of accounts changes.
        QTest::newRow("last account gone") << true << 1 << false << u"accounts:0"_s << true;
        QTest::newRow("last account gone, skipped") << true << 1 << true << u"accounts:0"_s << false;
        QTest::newRow("last account gone, starting up") << false << 1 << false << u"accounts:0"_s << false;
        QTest::newRow("first account added") << true << 0 << false << u"accounts:1"_s << false;
        // A closed sheet stays closed while the count stays.
        QTest::newRow("closed, same count") << true << 0 << false << u"close,accounts:0"_s << false;
    }
    void onboardingRules()
    {
        QFETCH(bool, complete);
        QFETCH(int, accounts);
        QFETCH(bool, skipped);
        QFETCH(QString, change);
        QFETCH(bool, shows);
        const auto accountList = [](int count) {
            QList<Account> list;
            for (int i = 0; i < count; ++i)
                list << account(u"acct%1"_s.arg(i));
            return list;
        };
        UserDefaults::standard().set(u"onboarding.hasSkipped"_s, skipped);
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        state.setAccounts(accountList(accounts));
        state.setIsBootstrapComplete(complete);
        auto host = makeHost(&state);
        for (const QString &step : change.split(u',', Qt::SkipEmptyParts)) {
            if (step == u"complete"_s)
                state.setIsBootstrapComplete(true);
            else if (step == u"close"_s)
                Q_EMIT host->onboarding()->closeRequested();
            else
                state.setAccounts(accountList(step.section(u':', 1).toInt()));
        }
        QCOMPARE(host->showsOnboarding(), shows);
    }

    // Every request for a new account (the sheet's two buttons, the
    // Accounts menu's post) lands in the one place that answers it; the
    // sheet, offered again once the last account went, starts at its welcome.
    void accountRequestsLandInOnePlaceAndTheSheetStartsAfresh()
    {
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        auto host = makeHost(&state);
        state.setIsBootstrapComplete(true);
        QVERIFY(host->showsOnboarding());
        OnboardingViewModel *sheet = host->onboarding();
        QSignalSpy answered(host.get(), &MainWindowModel::showsAddAccountChanged);
        const QList<std::function<void()>> requests{
            [sheet] { sheet->primary(); }, // "Add Account" on the last step
            [sheet] { sheet->importOrAddAccount(); },
            [] { NotificationCenter::defaultCenter().post(QString(orvAddAccountRequested)); },
        };
        sheet->primary();
        sheet->primary();
        QCOMPARE(sheet->step(), 2);
        for (const auto &request : requests) {
            QVERIFY(!host->showsAddAccount());
            request();
            QVERIFY(host->showsAddAccount());
            host->closeAddAccount();
            QVERIFY(!sheet->showAddAccountSheet());
        }
        QCOMPARE(answered.count(), 6);

        state.setAccounts({account(u"alice"_s)});
        QVERIFY(!host->showsOnboarding());
        QVERIFY(sheet->didAddAccount());
        state.setAccounts({});
        QVERIFY(host->showsOnboarding());
        QCOMPARE(sheet->step(), 0);
        QVERIFY(!sheet->didAddAccount());
        QCOMPARE(sheet->primaryTitle(), u"Continue"_s);
    }

    // "Create Rule from Message", posted by the row menu or the reading
    // pane, asks the window for the rules editor with that sender's rule.
    void aRuleFromAMessageAsksForTheRulesEditor()
    {
        auto host = makeHost();
        QSignalSpy asked(host.get(), &MainWindowModel::ruleFromSenderRequested);
        NotificationCenter::defaultCenter().post(
            QString(orvCreateRuleFromSender), {},
            {{u"senderEmail"_s, u"bob@example.net"_s}, {u"messageID"_s, u"m1"_s}});
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.at(0).at(0).toString(), u"bob@example.net"_s);
        // A window gone asks for nothing.
        host.reset();
        NotificationCenter::defaultCenter().post(QString(orvCreateRuleFromSender));
    }

    // With the terms not yet accepted nothing is offered; accepting records
    // it and applies the first-run rule at once.
    void termsComeFirst()
    {
        // A home of its own, where nothing was accepted yet.
        m_env.reset();
        m_env = std::make_unique<test::TestEnvironment>();
        QVERIFY(!test::processEULA().hasAccepted());
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        state.setIsBootstrapComplete(true);
        auto host = makeHost(&state);
        QVERIFY(!host->eulaAccepted());
        QVERIFY(!host->showsOnboarding());
        state.setAccounts({account(u"a"_s)});
        state.setAccounts({});
        QVERIFY(!host->showsOnboarding());

        QSignalSpy accepted(host.get(), &MainWindowModel::eulaAcceptedChanged);
        host->acceptTerms();
        QCOMPARE(accepted.count(), 1);
        QVERIFY(host->eulaAccepted());
        QVERIFY(test::processEULA().hasAccepted());
        QVERIFY(host->showsOnboarding());
        // Read once: the next window starts past the gate.
        QVERIFY(makeHost(&state)->eulaAccepted());
    }

    // The program's sidebar lists the five built-in bundles once start-up
    // is done, each a row that selects its bundle, with or without mail.
    void theBuiltInBundlesAreListed()
    {
        test::RepositoryDatabase db;
        test::DesktopState state{test::desktopAccountManager(), test::processStore()};
        state.setAccounts({account(u"alice"_s)});
        auto host = makeHost(&state);
        state.setIsBootstrapComplete(true);
        QTRY_COMPARE(host->sidebarViewModel()->bundleItems().size(), 5);
        QStringList names;
        for (const BundleSidebarItem &item : host->sidebarViewModel()->bundleItems())
            names.append(item.name);
        QCOMPARE(names, (QStringList{u"Newsletters"_s, u"Receipts"_s, u"Social"_s, u"Updates"_s, u"Forums"_s}));
        QCOMPARE(host->sidebarViewModel()->bundleItems().at(1),
                 (BundleSidebarItem{u"receipts"_s, u"Receipts"_s, u"creditcard.fill"_s, u"#6EC6A0"_s, 0}));
        auto *rows = qobject_cast<SidebarModel *>(host->sidebarRowsObject());
        QVERIFY(rows);
        QStringList tags;
        for (int row = 0; row < rows->rowCount(); ++row)
            tags.append(rows->data(rows->index(row), SidebarModel::SelectionTagRole).toString());
        QVERIFY2(tags.contains(u"BUNDLE/forums"_s), qPrintable(tags.join(u", "_s)));
    }

    // The split's own state survives a restart under "OrvMainSplit".
    // A kept frame is fitted to the screens there are now: too large a one
    // shrinks to the largest screen, a place off every screen is dropped,
    // and junk reads as nothing kept.
    void windowFrameFitsTheScreens_data()
    {
        QTest::addColumn<QVariantMap>("kept");
        QTest::addColumn<QVariantMap>("expected");
        const auto frame = [](QVariant x, QVariant y, QVariant w, QVariant h) {
            QVariantMap map{{u"width"_s, w}, {u"height"_s, h}};
            if (x.isValid()) {
                map.insert(u"x"_s, x);
                map.insert(u"y"_s, y);
            }
            return map;
        };
        QTest::newRow("on the first screen") << frame(100, 80, 1200, 800) << frame(100, 80, 1200, 800);
        QTest::newRow("on the second screen") << frame(2000, 100, 1200, 800) << frame(2000, 100, 1200, 800);
        QTest::newRow("size only") << frame({}, {}, 1000, 700) << frame({}, {}, 1000, 700);
        QTest::newRow("larger than any screen") << frame(0, 0, 5000, 3000) << frame(0, 0, 1920, 1200);
        QTest::newRow("title bar above the screens") << frame(100, -200, 1200, 800) << frame({}, {}, 1200, 800);
        QTest::newRow("past the right edge") << frame(3800, 100, 1200, 800) << frame({}, {}, 1200, 800);
        QTest::newRow("nothing kept") << QVariantMap() << QVariantMap();
        QTest::newRow("no height") << QVariantMap{{u"width"_s, 900}} << QVariantMap();
        QTest::newRow("zero width") << frame(0, 0, 0, 700) << QVariantMap();
        QTest::newRow("text") << frame(0, 0, u"wide"_s, 700) << QVariantMap();
    }
    void windowFrameFitsTheScreens()
    {
        QFETCH(QVariantMap, kept);
        QFETCH(QVariantMap, expected);
        const QList<QRect> screens{QRect(0, 0, 1920, 1200), QRect(1920, 0, 1920, 1080)};
        QCOMPARE(MainWindowModel::fitWindowFrame(kept, screens), expected);
    }

    void splitStateIsRemembered()
    {
        QVERIFY(makeHost()->splitState().isEmpty());
        const QByteArray saved("\x00\x01split\xff", 9);
        makeHost()->saveSplitState(saved);
        QVERIFY(UserDefaults::standard().hasStoredValue(u"OrvMainSplit"_s));
        QCOMPARE(makeHost()->splitState(), saved);
    }

private:
    std::unique_ptr<test::TestEnvironment> m_env;
};

ORVANE_TEST_CLASS(MainWindowModelTests)
#include "MainWindowModelTests.moc"
