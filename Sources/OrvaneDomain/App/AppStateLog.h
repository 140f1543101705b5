#pragma once

#include "OrvaneDomain/App/AppState.h"

namespace orvane {

// The category every part of the application state logs under.
inline const QLoggingCategory &lcAppState()
{
    return AppState::logger();
}

} // namespace orvane
