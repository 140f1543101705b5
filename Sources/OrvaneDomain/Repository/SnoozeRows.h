#pragma once

#include "OrvaneDomain/Repository/MessageChanges.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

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
// Every snoozed row whose moment is not after `now` back, and unread unless
// the user dealt with it meanwhile (trashed, archived or done: its snooze
// just ends). `change` names every row woken (none: no ids), `unread` those
// brought back unread.
struct Woken {
    MessageChange change;
    QStringList unread;
};
Woken wakeDue(DatabaseConnection &db, const QDateTime &now);

} // namespace SnoozeRows

} // namespace orvane
