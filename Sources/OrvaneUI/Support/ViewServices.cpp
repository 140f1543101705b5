/*
 * Keeps one set of services per QML engine in a named child object, and finds it again from the
 * engine or from an object tied to it. Lookups return references into that child, so one stays
 * valid only until the next install() on the engine or the engine's end. The command helpers do
 * nothing when their hook is empty.
 */
#include "OrvaneUI/Support/ViewServices.h"

#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/App/AccountRoster.h"
#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneDomain/Actions/UndoOffer.h"
#include "OrvaneUI/Support/ComposeRequest.h"
#include "OrvaneUI/Support/MailCounts.h"
#include "OrvaneUI/Support/MessageListState.h"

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

// The cast is unchecked: the name alone vouches for the type.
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

} // namespace

void ViewServices::run(MailCommand command) const
{
    if (runMailCommand)
        runMailCommand(command);
}

orvane::Task<> ViewServices::await(MailCommand command) const
{
    return awaitMailCommand ? awaitMailCommand(command) : noStateTask();
}

void ViewServices::showTransientError(const QString &text) const
{
    if (statusBoard)
        statusBoard->setTransientError(text);
}

void ViewServices::followAccounts(QObject *receiver, QPointer<AccountRoster> &followed,
                                  const std::function<void()> &changed) const
{
    // Drops every connection from the old roster to the receiver; without this, following the same
    // roster twice would call `changed` twice per change.
    if (followed)
        QObject::disconnect(followed, nullptr, receiver, nullptr);
    followed = this->accounts;
    if (followed)
        QObject::connect(followed, &AccountRoster::accountsChanged, receiver, changed);
    // Runs without a roster too, so the receiver can refresh after losing one.
    changed();
}

void ViewServices::install(QQmlEngine &engine, ViewServices services)
{
    // The old set goes first, since a search by name returns a single child and could still find
    // it.
    delete installedViewServices(engine);
    new InstalledViewServices(std::move(services), &engine);
}

const ViewServices &ViewServices::of(const QObject *made)
{
    // The returned reference needs an object that outlives the call.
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
