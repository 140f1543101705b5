#pragma once

#include <QString>

namespace orvane::MessageActionStatements {

// The row changes of the user's folder moves (and of their undo), as
// MessageBatches templates
// ("$PH" where the ids go). The window's actions, the rules and the agent's
// tools write exactly these, so a message moved by any of them looks the same
// in every list; the server move follows through ServerPropagation.
inline QString archive()
{
    return QStringLiteral("UPDATE messages SET isArchived = 1, isInbox = 0 WHERE id IN ($PH)");
}

inline QString trash()
{
    return QStringLiteral("UPDATE messages SET isTrashed = 1, isInbox = 0 WHERE id IN ($PH)");
}

inline QString spam()
{
    return QStringLiteral("UPDATE messages SET folderPath = 'SPAM', isInbox = 0, "
                          "labels = REPLACE(labels, '\"INBOX\"', '\"SPAM\"') WHERE id IN ($PH)");
}

// The inbox label is appended as the array's last element unless a label
// "INBOX" in any letter case is there already; an empty array gets it alone.
inline QString inbox()
{
    return QStringLiteral("UPDATE messages SET isTrashed = 0, isArchived = 0, isInbox = 1, folderPath = 'INBOX', "
                          "labels = CASE "
                          "WHEN labels LIKE '%\"INBOX\"%' THEN labels "
                          "WHEN TRIM(SUBSTR(TRIM(labels), 2, LENGTH(TRIM(labels)) - 2)) = '' THEN '[\"INBOX\"]' "
                          "ELSE SUBSTR(TRIM(labels), 1, LENGTH(TRIM(labels)) - 1) || ',\"INBOX\"]' END "
                          "WHERE id IN ($PH)");
}

// What an undo writes back: an archive or a delete leaves for the inbox
// again; a read or star mark is set to `value` (the undo of its opposite).
inline QString unarchive()
{
    return QStringLiteral("UPDATE messages SET isArchived = 0, isInbox = 1 WHERE id IN ($PH)");
}

inline QString untrash()
{
    return QStringLiteral("UPDATE messages SET isTrashed = 0, isInbox = 1 WHERE id IN ($PH)");
}

inline QString setRead(bool value)
{
    return value ? QStringLiteral("UPDATE messages SET isRead = 1 WHERE id IN ($PH)")
                 : QStringLiteral("UPDATE messages SET isRead = 0 WHERE id IN ($PH)");
}

inline QString setStarred(bool value)
{
    return value ? QStringLiteral("UPDATE messages SET isStarred = 1 WHERE id IN ($PH)")
                 : QStringLiteral("UPDATE messages SET isStarred = 0 WHERE id IN ($PH)");
}

} // namespace orvane::MessageActionStatements
