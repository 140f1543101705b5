#include "OrvaneDomain/App/DesktopMessageActions.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/Actions/BootTimeClock.h"
#include "OrvaneDomain/App/StatusBoard.h"

#include <QPointer>

namespace orvane {

std::shared_ptr<MessageActions> makeDesktopMessageActions(DesktopActionsSetup setup)
{
    const QPointer<StatusBoard> board(&setup.statusBoard);
    const std::shared_ptr<net::ContinuousClock> clock = setup.clock ? setup.clock : BootTimeClock::shared();
    // A notice of the actions or of their server mirror, shown on the status line.
    const auto tell = [board](QString notice) {
        if (board)
            board->setTransientError(std::move(notice));
    };
    std::shared_ptr<ServerPropagation> propagation;
    if (setup.serverPropagation)
        propagation = setup.serverPropagation(ServerPropagation::Host{
            &setup.accountManager,
            [clock]() { return clock; },
            tell,
            [board](QString notice) {
                if (board && board->transientError() == notice)
                    board->setTransientError(std::nullopt);
            },
        });
    auto actions = std::make_shared<MessageActions>(
        setup.database, setup.changes, std::move(propagation),
        MessageActions::Host{
            &setup.accountManager,
            tell,
            [hooks = std::move(setup.hooks)](QStringList ids) {
                orvane::detach(hooks.removeFromSpotlight(std::move(ids)),
                               QStringLiteral("AppState spotlight removal"));
            },
        });
    if (setup.clock)
        actions->setClock(clock);
    return actions;
}

} // namespace orvane
