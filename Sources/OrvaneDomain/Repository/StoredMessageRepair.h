#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/MessageBody.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace orvane {

class DatabaseManager;
class MessageChanges;

// The reads and writes of the repairs the desktop program runs over stored
// mail at start: garbled previews cleared and rebuilt from the bodies, and
// subjects and sender names left in their RFC 2047 form decoded. Each write
// is one transaction and tells the rows it changed (MessageChanges) once it
// committed.
class StoredMessageRepair {
public:
    using IDAndText = std::pair<QString, QString>;

    // `changes`: the feed of the repository over `database`, which the writes
    // tell their rows on.
    StoredMessageRepair(DatabaseManager &database, MessageChanges &changes)
        : m_database(database), m_changes(changes)
    {
    }

    // Every stored preview, by message id.
    orvane::Task<std::vector<IDAndText>> storedSnippets();
    // Clears the previews of these rows, 900 ids per statement.
    orvane::Task<> clearSnippets(QStringList ids);
    // Up to `limit` rows without a preview whose body has some text or HTML,
    // by id after `after`; each as a body with its message id.
    orvane::Task<std::vector<MessageBody>> bodiesWithoutSnippet(QString after, int limit);
    // Gives these rows their preview; a row that got one since the read
    // keeps it.
    orvane::Task<> fillMissingSnippets(std::vector<IDAndText> previews);
    // The number of stored messages of each account that has any.
    static orvane::Task<std::vector<std::pair<QString, qint64>>> messageCountsByAccount(DatabaseManager &database);
    // The subjects still encoded ("=?...") or holding a replacement
    // character, and the sender names still encoded.
    orvane::Task<std::vector<IDAndText>> encodedSubjects();
    orvane::Task<std::vector<IDAndText>> encodedSenderNames();
    // Decodes them: an encoded subject or name is written decoded where that
    // changes it, a subject with a replacement character is cleared.
    orvane::Task<> decodeHeaders(std::vector<IDAndText> subjects, std::vector<IDAndText> senderNames);

private:
    DatabaseManager &m_database;
    // Each write takes it before its first wait: an area made for one call
    // may be gone by the time the write commits.
    MessageChanges &m_changes;
};

} // namespace orvane
