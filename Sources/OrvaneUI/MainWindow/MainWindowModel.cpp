/*
 * Turns a set of services into the view models behind the application window and decides which
 * sheets and windows show. Services come in through useServices, and rebuild makes the views from
 * them once the component is complete, over empty accounts of the model's own if a selection or
 * accounts are lacking. From then on signals from those parts reach small handlers that compare
 * with a remembered flag or count before they change anything. Requests for an account or a
 * message end in setShowsAddAccount and showComposeWindow. Split and frame state goes through the
 * settings, and a kept frame is fitted to the present screens when read.
 */
#include "OrvaneUI/MainWindow/MainWindowModel.h"

#include "OrvaneCore/Consent/EULAManager.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneUI/AccountSetup/AccountsSettingsViewModel.h"
#include "OrvaneUI/AccountSetup/WebAuthSessionModel.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/MessageSelection.h"
#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneDomain/Actions/UndoOffer.h"
#include "OrvaneDomain/Outbox/OutboxManager.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Rules/AutomationEngine.h"
#include "OrvaneDomain/Repository/ViewSelection.h"
#include "OrvaneUI/Compose/ComposeSession.h"
#include "OrvaneUI/MainWindow/SplitPolicy.h"
#include "OrvaneUI/MessageList/MessageListViewModel.h"
#include "OrvaneUI/Onboarding/OnboardingViewModel.h"
#include "OrvaneUI/Outbox/OutboxItemModel.h"
#include "OrvaneUI/Sidebar/SidebarModel.h"
#include "OrvaneUI/Sidebar/SidebarViewModel.h"
#include "OrvaneUI/Support/AccessibilityAnnouncer.h"
#include "OrvaneUI/Support/ComposeRequest.h"
#include "OrvaneUI/Support/SenderIconCache.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// The cache is held for the whole lookup: the list may go meanwhile.
orvane::Task<> mainWindowWarmLogo(std::shared_ptr<SenderIconCache> icons, QString address)
{
    // The pointer and the address are parameters taken by value, so they live in the coroutine's
    // frame until the lookup ends, whatever becomes of the caller's copies.
    co_await icons->senderIcon(std::move(address));
}

} // namespace

MainWindowModel::MainWindowModel(QObject *parent) : MainWindowModel(UserDefaults::standard(), parent) {}

MainWindowModel::MainWindowModel(UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_announcer(std::make_unique<AccessibilityAnnouncer>()),
      m_webAuthSession(new WebAuthSessionModel(this))
{
    // The menu's request is the sidebar's to answer (the first-run sheet
    // posts it too, having raised its own flag); the accounts settings tab
    // names itself, and selects the account it gets.
    NotificationCenter::defaultCenter().addObserver(QString(orvAddAccountRequested), this, [this](const Notification &note) {
        // The asking tab is recorded before the sheet is made, because setShowsAddAccount picks
        // the account's receiver from it. A sender of another type, or none, casts to null and the
        // request goes on to the code below. While a sheet shows, the recorded tab stays as it is.
        if (!m_showsAddAccount) {
            m_addAccountFromSettings = qobject_cast<AccountsSettingsViewModel *>(note.object.value<QObject *>());
            if (m_addAccountFromSettings) {
                setShowsAddAccount(true);
                return;
            }
        }
        if (m_sidebar && !(m_onboarding && m_onboarding->showAddAccountSheet()))
            m_sidebar->setShowAddAccount(true);
        // Raising the sidebar's flag may already have opened the sheet through the connection made
        // in rebuild; this call is then a no-op. It is needed when there is no sidebar or when the
        // first-run sheet asked.
        setShowsAddAccount(true);
    });
    NotificationCenter::defaultCenter().addObserver(QString(orvCreateRuleFromSender), this, [this](const Notification &note) {
        Q_EMIT ruleFromSenderRequested(note.userInfo.value(u"senderEmail"_s).toString());
    });
}

QObject *MainWindowModel::webAuthSessionObject() const
{
    return m_webAuthSession;
}

MainWindowModel::~MainWindowModel()
{
    // The view models watch the parts: they go before them.
    dropViews();
}

void MainWindowModel::dropViews()
{
    // The rows are built on the sidebar's view model, so they must be reset before it. The getters
    // return null from here on; a caller that goes on living emits viewModelsChanged afterwards.
    m_outbox.reset();
    m_messageList.reset();
    m_onboarding.reset();
    m_rows.reset();
    m_sidebar.reset();
}

void MainWindowModel::classBegin()
{
    // QML calls this before componentComplete, so the services are only stored here and the views
    // are built once, after the properties are set.
    useServices(ViewServices::of(this));
}

void MainWindowModel::useServices(ViewServices services)
{
    m_engines = std::move(services);
    // Services without a EULA manager count as not accepted, which keeps the first-run sheet
    // hidden until acceptTerms is called.
    m_eulaAccepted = m_engines.eula && m_engines.eula->hasAccepted();
    m_webAuthSession->follow(m_engines.webAuthCallbacks);
    if (m_complete)
        rebuild();
}

void MainWindowModel::componentComplete()
{
    m_complete = true;
    rebuild();
}

const AccountRoster &MainWindowModel::accounts() const
{
    // Needs rebuild to have settled which of the two exists: it either makes m_ownAccounts or has
    // checked that m_engines.accounts is set.
    return m_ownAccounts ? *m_ownAccounts : *m_engines.accounts;
}

QString MainWindowModel::selectedTag() const
{
    return !standsIn() && m_engines.selection ? m_engines.selection->folderPath() : QString();
}

bool MainWindowModel::hasUndo() const
{
    return m_engines.undoOffer && m_engines.undoOffer->action().has_value();
}

QString MainWindowModel::undoLabel() const
{
    return hasUndo() ? m_engines.undoOffer->action()->label() : QString();
}

void MainWindowModel::undoLastAction()
{
    m_engines.run(MailCommand::undo);
}

QObject *MainWindowModel::sidebarViewModelObject() const
{
    return m_sidebar.get();
}

QObject *MainWindowModel::sidebarRowsObject() const
{
    return m_rows.get();
}

QObject *MainWindowModel::onboardingObject() const
{
    return m_onboarding.get();
}

QObject *MainWindowModel::messageListObject() const
{
    return m_messageList.get();
}

QObject *MainWindowModel::outboxModelObject() const
{
    return m_outbox.get();
}

void MainWindowModel::selectionChanged()
{
    // Without an outbox model this stays false even if the outbox's tag is selected. A true value
    // also implies a selection, since rebuild makes m_outbox for a program alone, so the call on
    // it below needs no check.
    const bool shows = m_outbox && ViewSelection::parse(selectedTag()).showsOutbox();
    if (shows == m_showsOutbox)
        return;
    m_showsOutbox = shows;
    // The outbox list selects nothing: the reading pane must not go on
    // showing (and offering Delete for) the message of the previous list.
    if (shows)
        m_engines.selection->setMessageIDs({});
    Q_EMIT showsOutboxChanged();
}

double MainWindowModel::minimumWidth() const
{
    return SplitPolicy::windowMinimum;
}

void MainWindowModel::rebuild()
{
    dropViews();
    // The same parts may be handed in again, and a connection left over would run its handler
    // twice. Connections to the sidebar and onboarding models are not in the list, as they end
    // with those objects.
    for (const QMetaObject::Connection &connection : std::as_const(m_partConnections))
        disconnect(connection);
    m_partConnections.clear();
    // Services without a selection or accounts are no program's: the
    // stand-in's accounts stay empty and its manager connects nothing.
    const bool program = m_engines.selection && m_engines.accounts;
    if (program) {
        // Dropping the own accounts is also what makes standsIn() false, so this must come before
        // isBootstrapComplete() and accounts() are asked below.
        m_ownAccounts.reset();
        m_ownManager.reset();
    } else if (!m_ownAccounts) {
        m_ownAccounts = std::make_unique<AccountRoster>();
        // Over the views' store; services without one get a store of the
        // stand-in's own that nothing opens.
        if (!m_engines.database && !m_ownDatabase)
            m_ownDatabase = std::make_shared<DatabaseManager>();
        if (!m_engines.messageChanges && !m_ownChanges)
            m_ownChanges = std::make_shared<MessageChanges>();
        m_ownManager =
            std::make_shared<AccountManager>(m_engines.database ? *m_engines.database : *m_ownDatabase,
                                             m_engines.messageChanges ? *m_engines.messageChanges : *m_ownChanges);
    }
    ViewServices views = m_engines;
    if (!program) {
        views = ViewServices{};
        views.accounts = m_ownAccounts.get();
        views.accountManager = m_ownManager.get();
        // The process's store, as the program's views have it.
        views.repository = m_engines.repository;
        views.messageChanges = m_engines.messageChanges;
    }

    SidebarViewModel::Services services;
    services.announcer = m_announcer.get();
    // The rules engine's bundles (the built-in ones, then the user's own);
    // services without an engine show the built-in ones.
    services.bundles = [engine = views.automationEngine]() -> orvane::Task<QList<BundleInfo>> {
        if (engine)
            co_return engine->allBundles();
        co_return AutomationEngine::defaultBundles();
    };
    m_sidebar = std::make_unique<SidebarViewModel>(views, m_defaults, std::move(services));
    m_rows = std::make_unique<SidebarModel>(m_sidebar.get());
    // Only a raised flag is passed on. Lowering it does not close the sheet; closeAddAccount does
    // both.
    connect(m_sidebar.get(), &SidebarViewModel::showAddAccountChanged, this, [this] {
        if (m_sidebar->showAddAccount())
            setShowsAddAccount(true);
    });
    m_onboarding = std::make_unique<OnboardingViewModel>(*views.accounts, m_defaults);
    connect(m_onboarding.get(), &OnboardingViewModel::closeRequested, this, [this] { setShowsOnboarding(false); });
    // Both remembered values are taken afresh from the new parts. Values left from the previous
    // services would make the first signal look like a change, or hide a real one.
    m_bootstrapComplete = isBootstrapComplete();
    m_accountCount = accounts().accounts().size();
    m_partConnections.append(
        connect(views.accounts, &AccountRoster::accountsChanged, this, &MainWindowModel::accountCountChanged));
    if (views.statusBoard)
        m_partConnections.append(connect(views.statusBoard, &StatusBoard::isBootstrapCompleteChanged, this,
                                         &MainWindowModel::bootstrapCompleteChanged));
    if (views.composeRequest)
        m_partConnections.append(connect(views.composeRequest, &ComposeRequest::askedChanged, this,
                                         &MainWindowModel::openComposeWindowIfAsked));
    if (views.undoOffer)
        m_partConnections.append(
            connect(views.undoOffer, &UndoOffer::actionChanged, this, &MainWindowModel::undoChanged));
    // The program's selection gets its lists loaded; the stand-in has
    // nothing to load and no database to read.
    if (program) {
        m_sidebar->start();
        MessageListViewModel::Services services;
        // The rows' logos are looked up as a page loads, so they are cached
        // by the time the rows draw.
        if (std::shared_ptr<SenderIconCache> icons = m_engines.senderIcons)
            services.warmSenderIcon = [icons](QString address) {
                return mainWindowWarmLogo(icons, std::move(address));
            };
        m_messageList = std::make_unique<MessageListViewModel>(views, m_defaults, std::move(services));
        if (OutboxManager *outbox = m_engines.outbox)
            m_outbox = std::make_unique<OutboxItemModel>(*outbox, m_engines);
        m_partConnections.append(connect(views.selection, &MessageSelection::folderPathChanged, this, [this] {
            Q_EMIT selectedTagChanged();
            selectionChanged();
        }));
        // Parts that go first take their views with them.
        m_partConnections.append(connect(views.selection, &QObject::destroyed, this, [this] {
            dropViews();
            setShowsOnboarding(false);
            Q_EMIT viewModelsChanged();
        }));
    }
    // Runs after m_outbox is made, since selectionChanged depends on it. The signals below are
    // sent without comparing, as new services may change every value behind them, and
    // viewModelsChanged comes last, when all the views stand.
    selectionChanged();
    mainContentAppeared();
    Q_EMIT selectedTagChanged();
    Q_EMIT undoChanged();
    Q_EMIT viewModelsChanged();
}

// A program without a status board never counts as started, so its first-run sheet is not offered.
bool MainWindowModel::isBootstrapComplete() const
{
    // The stand-in has no start-up to wait for: it knows no account.
    return standsIn() || (m_engines.statusBoard && m_engines.statusBoard->isBootstrapComplete());
}

bool MainWindowModel::hasSkippedOnboarding() const
{
    return m_defaults.boolForKey(OnboardingViewModel::hasSkippedKey(), false);
}

void MainWindowModel::mainContentAppeared()
{
    // Runs at the end of rebuild and again from acceptTerms. The model may be missing if the terms
    // are accepted before the views are built or after the selection has gone.
    if (!m_eulaAccepted || !m_onboarding) {
        setShowsOnboarding(false);
        return;
    }
    setShowsOnboarding(isBootstrapComplete() && m_accountCount == 0 && !hasSkippedOnboarding());
}

void MainWindowModel::bootstrapCompleteChanged()
{
    // Handles both directions: should start-up go back to incomplete, the sheet is hidden again.
    const bool complete = isBootstrapComplete();
    if (complete == m_bootstrapComplete)
        return;
    m_bootstrapComplete = complete;
    if (m_eulaAccepted)
        setShowsOnboarding(complete && m_accountCount == 0 && !hasSkippedOnboarding());
}

void MainWindowModel::accountCountChanged()
{
    // Compares the number, not the accounts, so a change that leaves the number alone does
    // nothing. Going from 2 to 1 leaves the sheet hidden, 1 to 0 offers it unless it was skipped,
    // and 0 to 1 hides it.
    const qsizetype count = accounts().accounts().size();
    if (count == m_accountCount)
        return;
    // Stored even before the terms are accepted, because mainContentAppeared reads this count once
    // they are.
    m_accountCount = count;
    if (!m_eulaAccepted)
        return;
    if (count > 0)
        setShowsOnboarding(false);
    else if (isBootstrapComplete() && !hasSkippedOnboarding())
        setShowsOnboarding(true);
}

void MainWindowModel::setShowsOnboarding(bool shows)
{
    // Also keeps a sheet already on screen from being reset to its first step by a repeated
    // request.
    if (shows == m_showsOnboarding)
        return;
    m_showsOnboarding = shows;
    // Offered again (the last account went), it starts from its welcome.
    if (shows && m_onboarding)
        m_onboarding->reset();
    Q_EMIT showsOnboardingChanged();
}

QObject *MainWindowModel::addAccountObject() const
{
    return m_addAccount.data();
}

void MainWindowModel::setShowsAddAccount(bool shows)
{
    if (shows == m_showsAddAccount)
        return;
    m_showsAddAccount = shows;
    if (m_addAccount) {
        // The view may still be reading it while it closes.
        m_addAccount->deleteLater();
        // Cleared at once, since the deferred deletion leaves the object alive for now and
        // addAccount must already read null when the signal goes out.
        m_addAccount.clear();
    }
    if (!shows)
        m_addAccountFromSettings.clear();
    if (shows) {
        // The account goes to whoever asked: the first-run sheet, else the
        // sidebar, which selects it. Either may be gone by then.
        AddAccountViewModel::AccountAdded told;
        if (m_addAccountFromSettings) {
            // The callback holds its own guarded pointer: closing the sheet clears the member, yet
            // an account that arrives later still finds the tab if it exists.
            told = [tab = m_addAccountFromSettings](const Account &account) {
                if (tab)
                    tab->accountAdded(account.id);
            };
        } else if (m_onboarding && m_onboarding->showAddAccountSheet()) {
            told = [onboarding = QPointer<OnboardingViewModel>(m_onboarding.get())](const Account &) {
                if (onboarding)
                    onboarding->accountAdded();
            };
        } else {
            told = [sidebar = QPointer<SidebarViewModel>(m_sidebar.get())](const Account &account) {
                if (sidebar)
                    sidebar->accountAdded(account.id);
            };
        }
        m_addAccount = new AddAccountViewModel(m_engines, std::move(told),
                                               m_addAccountServices ? m_addAccountServices()
                                                                    : AddAccountViewModel::Services(),
                                               this);
    }
    // Sent after the model is made or cleared, because showsAddAccount and addAccount share this
    // signal and must agree when read.
    Q_EMIT showsAddAccountChanged();
}

void MainWindowModel::closeAddAccount()
{
    // Must be lowered on closing: left raised, it would make setShowsAddAccount report the next
    // account to the first-run sheet even when the sidebar asked.
    if (m_onboarding)
        m_onboarding->setShowAddAccountSheet(false);
    if (m_sidebar)
        m_sidebar->setShowAddAccount(false);
    setShowsAddAccount(false);
}

void MainWindowModel::acceptTerms()
{
    if (m_eulaAccepted)
        return;
    if (EULAManager *eula = m_engines.eula; eula && !eula->hasAccepted())
        eula->markAccepted(false);
    // Set before mainContentAppeared, which hides the first-run sheet as long as this is false.
    m_eulaAccepted = true;
    Q_EMIT eulaAcceptedChanged();
    mainContentAppeared();
}

ui::ComposeSession *MainWindowModel::composeSession() const
{
    return m_composeSession.data();
}

QObject *MainWindowModel::composeSessionObject() const
{
    return m_composeSession.data();
}

void MainWindowModel::newMessage()
{
    // Through the program's request, as its other requests come; the
    // stand-in opens the window itself.
    if (!standsIn() && m_engines.openCompose)
        m_engines.openCompose(ComposeContext{});
    else
        showComposeWindow(ComposeContext{});
}

void MainWindowModel::openComposeWindowIfAsked()
{
    ComposeRequest *request = m_engines.composeRequest;
    // The flag is a one-shot request: taken here and set back at once.
    if (!request || !request->isAsked())
        return;
    // Withdrawn before the window opens, so that a signal sent meanwhile finds nothing asked and
    // returns. The context is read afterwards, so the request has to keep it past the withdrawal.
    request->withdraw();
    showComposeWindow(request->context());
}

void MainWindowModel::showComposeWindow(std::optional<ComposeContext> context)
{
    // One compose window: a second request brings the open one forward.
    if (!m_composeSession) {
        // The context counts only when a session is made; with one open it is ignored. A null
        // result from the factory leaves everything as it was and requests no window.
        m_composeSession = m_composeFactory
                               ? m_composeFactory(context)
                               : ui::ComposeSession::open(context, m_engines, QCoreApplication::instance());
        if (!m_composeSession)
            return;
        m_composeSession->windowShown();
        Q_EMIT composeSessionChanged();
    }
    Q_EMIT composeWindowRequested();
}

void MainWindowModel::composeWindowClosed()
{
    if (!m_composeSession)
        return;
    // The session lets itself go once its countdown, commit and save end.
    ui::ComposeSession *session = m_composeSession;
    // The member is let go before the session hears of the closing, because the session may end
    // itself in that call. A new message asked for from here on gets a session of its own while
    // the old one finishes.
    m_composeSession.clear();
    Q_EMIT composeSessionChanged();
    session->windowClosed();
}

QByteArray MainWindowModel::splitState() const
{
    return QByteArray::fromBase64(m_defaults.stringForKey(QString::fromLatin1(SplitPolicy::stateKey)).toLatin1());
}

void MainWindowModel::saveSplitState(const QByteArray &state)
{
    // The state is binary and the setting is a string, so it is kept as Base64, which passes
    // through Latin-1 unchanged.
    m_defaults.set(QString::fromLatin1(SplitPolicy::stateKey), QString::fromLatin1(state.toBase64()));
}

namespace {

// Where the window's size and place are kept.
QString windowFrameKey()
{
    return QStringLiteral("OrvMainWindowFrame");
}

} // namespace

QVariantMap MainWindowModel::windowFrame() const
{
    QList<QRect> screens;
    // Available geometry leaves out areas the system reserves, such as task bars, so a fitted
    // window does not count on them.
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    return fitWindowFrame(m_defaults.dictionaryValue(windowFrameKey()).value_or(QVariantMap()), screens);
}

void MainWindowModel::saveWindowFrame(int x, int y, int width, int height, bool withPosition)
{
    // A window without a size yet must not overwrite the last good frame.
    if (width <= 0 || height <= 0)
        return;
    QVariantMap frame{{u"width"_s, width}, {u"height"_s, height}};
    // Without a position the new map has no x and y, and windowFrame then gives back the size
    // alone.
    if (withPosition) {
        frame.insert(u"x"_s, x);
        frame.insert(u"y"_s, y);
    }
    m_defaults.set(windowFrameKey(), frame);
}

QVariantMap MainWindowModel::fitWindowFrame(const QVariantMap &kept, const QList<QRect> &screens)
{
    // A value of the wrong kind or out of range reads as nothing kept.
    const auto number = [&kept](const QString &key) -> std::optional<int> {
        bool ok = false;
        const double read = kept.value(key).toDouble(&ok);
        // The range is checked while the value is still a double, since converting one that does
        // not fit an int is undefined. Fractions are cut off: 800.9 gives 800, and a width of 0.5
        // becomes 0, which is refused below.
        if (!ok || !std::isfinite(read) || std::abs(read) > 1e6)
            return std::nullopt;
        return int(read);
    };
    std::optional<int> width = number(u"width"_s);
    std::optional<int> height = number(u"height"_s);
    if (!width || !height || *width <= 0 || *height <= 0)
        return {};
    // Width and height are limited separately, perhaps by different screens: 1920x1080 beside
    // 1080x1920 allows 1920x1920. With no screens both stay 0 and the size is left alone.
    int widest = 0;
    int tallest = 0;
    for (const QRect &screen : screens) {
        widest = std::max(widest, screen.width());
        tallest = std::max(tallest, screen.height());
    }
    if (widest > 0)
        width = std::min(*width, widest);
    if (tallest > 0)
        height = std::min(*height, tallest);
    QVariantMap frame{{u"width"_s, *width}, {u"height"_s, *height}};

    const std::optional<int> x = number(u"x"_s);
    const std::optional<int> y = number(u"y"_s);
    if (!x || !y)
        return frame;
    // Uses the width as already limited, so the strip matches the window that will be shown.
    const QRect top(*x, *y, *width, 32);
    const bool reachable = std::any_of(screens.begin(), screens.end(), [&top](const QRect &screen) {
        const QRect shared = screen.intersected(top);
        // The overlap must be found on a single screen; 40 pixels on each of two do not add up. On
        // a 1920x1080 screen at the origin, x = 1856 leaves 64 pixels and is kept, while 1857
        // leaves 63 and is dropped; y may be as low as -16. A window narrower than 64 always loses
        // its place.
        return shared.width() >= 64 && shared.height() >= 16;
    });
    if (reachable) {
        frame.insert(u"x"_s, *x);
        frame.insert(u"y"_s, *y);
    }
    return frame;
}

} // namespace orvane
