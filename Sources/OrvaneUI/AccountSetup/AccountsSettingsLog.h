/*
 * Defines the log category that the account settings code writes under.
 */
#pragma once

#include "OrvaneCore/Logging/Log.h"

namespace orvane {

ORVANE_LOG_CATEGORY(lcAccountsSettingsTab, "AccountsSettingsTab")

} // namespace orvane
