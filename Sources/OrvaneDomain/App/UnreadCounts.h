#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QPointer>

namespace orvane {

class AppState;
class DatabaseManager;

// Reads the unread inbox counts of every account from `database`, publishes
// them on the state and hands the dock its badge count, by the badge
// settings. A failed read is logged and shown as the state's transient
// error; nothing is written once the state is gone. Never throws.
orvane::Task<> readUnreadCountsInto(QPointer<AppState> state, DatabaseManager &database);

} // namespace orvane
