#pragma once

#include "OrvaneDomain/Repository/MessageChanges.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane {

class DatabaseConnection;

// The writes of snoozes and pins on the messages table. Each runs on the
// caller's open transaction, stamps updatedAt `now` and answers the notice
// its caller publishes once the transaction has committed (with where the
// rows went, snoozedUntil being a placing column); none when no row has the
// id.
namespace SnoozeRows {

// Hidden until `until`, and read.
std::optional<MessageChange> snooze(DatabaseConnection &db, const QString &id, const QDateTime &until,
                                    const QDateTime &now);
// Back now, and unread.
std::optional<MessageChange> unsnooze(DatabaseConnection &db, const QString &id, const QDateTime &now);
// The pin flipped; `pinned` receives the new state.
std::optional<MessageChange> togglePin(DatabaseConnection &db, const QString &id, const QDateTime &now, bool &pinned);
// Every snoozed row whose moment is not after `now` back and unread; the
// notice names them (none woken: no ids).
MessageChange wakeDue(DatabaseConnection &db, const QDateTime &now);

} // namespace SnoozeRows

} // namespace orvane
