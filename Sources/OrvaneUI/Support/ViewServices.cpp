#include "OrvaneUI/Support/ViewServices.h"

#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/StatusBoard.h"

#include <QQmlEngine>

namespace orvane {

namespace {

QString installedViewServicesName()
{
    return QStringLiteral("orvane.viewServices");
}

// Kept as a child of the engine, so the set lives as long as the models the
// engine makes and a second engine (a test's) keeps its own.
class InstalledViewServices : public QObject {
public:
    InstalledViewServices(ViewServices services, QQmlEngine *engine) : QObject(engine), services(std::move(services))
    {
        setObjectName(installedViewServicesName());
    }
    ViewServices services;
};

InstalledViewServices *installedViewServices(const QQmlEngine &engine)
{
    // Found by name: only install() makes an object of that name.
    return static_cast<InstalledViewServices *>(
        engine.findChild<QObject *>(installedViewServicesName(), Qt::FindDirectChildrenOnly));
}

orvane::Task<> noStateTask()
{
    co_return;
}

// One of the state's tasks, run while the state lives; none after.
template<typename... Arguments>
auto stateTask(AppState &state, orvane::Task<> (AppState::*task)(Arguments...))
{
    return [target = QPointer<AppState>(&state), task](Arguments... arguments) {
        return target ? (target.data()->*task)(std::move(arguments)...) : noStateTask();
    };
}

} // namespace

void ViewServices::showTransientError(const QString &text) const
{
    if (statusBoard)
        statusBoard->setTransientError(text);
}

ViewServices ViewServices::fromState(AppState &state)
{
    ViewServices services;
    services.automationEngine = state.automationEngine();
    services.blockedSenders = state.blockedSenderManager();
    services.statusBoard = &state.statusBoard();
    services.fileScreenerDecision = [target = QPointer<AppState>(&state)](QString email,
                                                                          ScreenerEntry::ScreenerDecision decision) {
        if (!target)
            return noStateTask();
        return decision == ScreenerEntry::ScreenerDecision::approve ? target->approveScreenerSender(std::move(email))
                                                                    : target->rejectScreenerSender(std::move(email));
    };
    services.openCompose = [target = QPointer<AppState>(&state)](ComposeContext context) {
        if (target)
            target->openComposeWindow(std::move(context));
    };
    services.accounts = &state.roster();
    services.accountManager = &state.accountManager();
    services.reloadAccounts = stateTask(state, &AppState::loadAccounts);
    services.signInAgain = stateTask(state, &AppState::reauthenticateAccount);
    services.aiKeys = &state.aiKeyPresence();
    return services;
}

void ViewServices::followAccounts(QObject *receiver, QPointer<AccountRoster> &followed,
                                  const std::function<void()> &changed) const
{
    if (followed)
        QObject::disconnect(followed, nullptr, receiver, nullptr);
    followed = this->accounts;
    if (followed)
        QObject::connect(followed, &AccountRoster::accountsChanged, receiver, changed);
    changed();
}

void ViewServices::install(QQmlEngine &engine, ViewServices services)
{
    delete installedViewServices(engine);
    new InstalledViewServices(std::move(services), &engine);
}

const ViewServices &ViewServices::of(const QObject *made)
{
    static const ViewServices none;
    const QQmlEngine *engine = made ? qmlEngine(made) : nullptr;
    return engine ? installedOn(*engine) : none;
}

const ViewServices &ViewServices::installedOn(const QQmlEngine &engine)
{
    static const ViewServices none;
    const InstalledViewServices *installed = installedViewServices(engine);
    return installed ? installed->services : none;
}

} // namespace orvane
