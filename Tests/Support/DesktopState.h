#pragma once

#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/AppStateParts.h"
#include "OrvaneDomain/App/DesktopMessageActions.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include "../../Orvane/StateViewServices.h"

#include <memory>

namespace orvane::test {

// Made before the state below, so that it can be handed them: the parts, and
// the message actions over their status board, made from the collaborators'
// server propagation and clock as the program's composition root makes its
// own.
struct MadeStateParts {
    MadeStateParts(AccountManager &accountManager, const AppState::Store &store, const AppState::PlatformHooks &hooks,
                   const AppState::Collaborators &collaborators)
        : madeParts(std::make_shared<AppStateParts>())
        , madeActions(makeDesktopMessageActions({store.database, store.repository.changes(), accountManager,
                                                 madeParts->statusBoard, hooks, collaborators.serverPropagation,
                                                 collaborators.clock}))
    {
    }

    std::shared_ptr<AppStateParts> madeParts;
    std::shared_ptr<MessageActions> madeActions;
};

// A desktop state built as the program's composition root builds its own:
// with a set of parts and the message actions made for it, which the test
// keeps as the root does, to read them and to hand them to the views'
// services. The collaborators' own parts and actions, when given, are
// replaced.
class DesktopState : private MadeStateParts, public AppState {
public:
    explicit DesktopState(std::shared_ptr<AccountManager> accountManager, Store store, PlatformHooks hooks = {},
                          Collaborators collaborators = {}, QObject *parent = nullptr)
        : MadeStateParts(*accountManager, store, hooks, collaborators)
        , AppState(std::move(accountManager), store, std::move(hooks),
                   withParts(std::move(collaborators), madeParts, madeActions), parent)
    {
    }

    AppStateParts &parts() const { return *madeParts; }
    MessageActions &actions() const { return *madeActions; }
    const std::shared_ptr<MessageActions> &sharedActions() const { return madeActions; }

private:
    static Collaborators withParts(Collaborators collaborators, std::shared_ptr<AppStateParts> parts,
                                   std::shared_ptr<MessageActions> actions)
    {
        collaborators.parts = std::move(parts);
        collaborators.messageActions = std::move(actions);
        return collaborators;
    }
};

// The services the desktop program's root offers its views over that state,
// its parts and its message actions.
inline ViewServices stateViewServices(DesktopState &state)
{
    return orvane::stateViewServices(state, state.parts(), state.actions());
}

} // namespace orvane::test
