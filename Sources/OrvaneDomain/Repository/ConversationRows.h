#pragma once

#include <QString>

namespace orvane {

class DatabaseConnection;

// The stored writes that file messages into conversations. Each runs on the
// caller's open transaction.
namespace ConversationRows {

// Moves the account's conversation `from` to the id `into`, together with
// what is keyed by it: its mute (and the muted state of its messages), its
// comments and its watches for a reply.
void rekey(DatabaseConnection &db, const QString &accountID, const QString &from, const QString &into);

// Files the account's stored messages with the Message-ID `messageID` that
// are in no conversation yet into `threadID`.
void fileUnthreaded(DatabaseConnection &db, const QString &accountID, const QString &messageID,
                    const QString &threadID);

} // namespace ConversationRows

} // namespace orvane
