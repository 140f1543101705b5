#pragma once

#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/AppStateParts.h"

#include "../../Orvane/StateViewServices.h"

#include <memory>

namespace orvane::test {

// Made before the state below, so that it can be handed them.
struct MadeStateParts {
    std::shared_ptr<AppStateParts> madeParts = std::make_shared<AppStateParts>();
};

// A desktop state built as the program's composition root builds its own:
// with a set of parts made for it, which the test keeps as the root does, to
// read them and to hand them to the views' services. The collaborators'
// own parts, when given, are replaced.
class DesktopState : private MadeStateParts, public AppState {
public:
    explicit DesktopState(std::shared_ptr<AccountManager> accountManager, Store store, PlatformHooks hooks = {},
                          Collaborators collaborators = {}, QObject *parent = nullptr)
        : AppState(std::move(accountManager), store, std::move(hooks), withParts(std::move(collaborators), madeParts),
                   parent)
    {
    }

    AppStateParts &parts() const { return *madeParts; }

private:
    static Collaborators withParts(Collaborators collaborators, std::shared_ptr<AppStateParts> parts)
    {
        collaborators.parts = std::move(parts);
        return collaborators;
    }
};

// The services the desktop program's root offers its views over that state
// and its parts.
inline ViewServices stateViewServices(DesktopState &state)
{
    return orvane::stateViewServices(state, state.parts());
}

} // namespace orvane::test
