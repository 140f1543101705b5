#pragma once

// A step run against the state, as a data-table column of the state's
// suites. Declared once for the area: its files compile together in batches.

#include "OrvaneDomain/App/AppState.h"

#include <QMetaType>

#include <functional>

using StateSteps = std::function<void(orvane::AppState &)>;
Q_DECLARE_METATYPE(StateSteps)
