/*
 * Describes the columns of "shared_inboxes" and "message_assignments", each in a static table
 * built on the first call and returned by reference afterwards. RecordStore reads the table name
 * and column names from it when it builds statements.
 */
#include "OrvaneData/Records/TeamInbox.h"

namespace orvane {

const RecordTable<SharedInbox> &SharedInbox::table()
{
    static const RecordTable<SharedInbox> instance{
        QStringLiteral("shared_inboxes"),
        {
            column<&SharedInbox::id>("id"),
            column<&SharedInbox::teamID>("teamID"),
            column<&SharedInbox::name>("name"),
            column<&SharedInbox::email>("email"),
            column<&SharedInbox::assigneeID>("assigneeID"),
            column<&SharedInbox::isActive>("isActive"),
            column<&SharedInbox::createdAt>("createdAt"),
        },
    };
    return instance;
}

const RecordTable<MessageAssignment> &MessageAssignment::table()
{
    // An assignment without assigneeID, internalNote or resolvedAt is inserted with NULL in those
    // columns. EnumText gives the status inProgress the text "in_progress", which differs from the
    // enumerator's name.
    static const RecordTable<MessageAssignment> instance{
        QStringLiteral("message_assignments"),
        {
            column<&MessageAssignment::id>("id"),
            column<&MessageAssignment::messageID>("messageID"),
            column<&MessageAssignment::sharedInboxID>("sharedInboxID"),
            column<&MessageAssignment::assigneeID>("assigneeID"),
            column<&MessageAssignment::status>("status"),
            column<&MessageAssignment::internalNote>("internalNote"),
            column<&MessageAssignment::assignedAt>("assignedAt"),
            column<&MessageAssignment::resolvedAt>("resolvedAt"),
        },
    };
    return instance;
}

} // namespace orvane
