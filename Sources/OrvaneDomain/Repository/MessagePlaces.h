#pragma once

#include <QString>

#include <optional>

namespace orvane {

class DatabaseConnection;

// Where a stored message lies on its server, as the writes after a server
// move record it. Each runs on the caller's open transaction.
namespace MessagePlaces {

// The row follows its message to `destination` (with the UID the server gave
// it there, or none for the sync pass to fill in) unless a later local change
// already took it somewhere other than `asked`, `source` or `destination`.
void recordServerMove(DatabaseConnection &db, const QString &id, const QString &accountID,
                      const QString &destination, const std::optional<QString> &movedUID, const QString &asked,
                      const QString &source);

} // namespace MessagePlaces

} // namespace orvane
