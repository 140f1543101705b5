#pragma once

#include "OrvaneData/Records/RecordColumns.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane {

enum class AssignmentStatus { open, assigned, inProgress, resolved, closed };

template<>
struct EnumText<AssignmentStatus> {
    static constexpr std::pair<AssignmentStatus, std::string_view> cases[] = {
        {AssignmentStatus::open, "open"},
        {AssignmentStatus::assigned, "assigned"},
        {AssignmentStatus::inProgress, "in_progress"},
        {AssignmentStatus::resolved, "resolved"},
        {AssignmentStatus::closed, "closed"},
    };
};

// A mailbox that a team works on together. One row of "shared_inboxes",
// removed with its team; teamID, name and email have no default.
struct SharedInbox {
    QString id = newRecordID();
    QString teamID;
    QString name;
    QString email;
    std::optional<QString> assigneeID;
    bool isActive = true;
    QDateTime createdAt = RecordClock::now();

    enum class Columns { id, teamID, name, email, assigneeID, isActive, createdAt };

    static const RecordTable<SharedInbox> &table();
    static QString tableName() { return table().name; }
};

// One message of a shared inbox handed to one person, with its place in the
// workflow. One row of "message_assignments", removed with its message or its
// inbox; a message may have several. messageID and sharedInboxID have no
// default.
struct MessageAssignment {
    QString id = newRecordID();
    QString messageID;
    QString sharedInboxID;
    std::optional<QString> assigneeID;
    AssignmentStatus status = AssignmentStatus::open;
    std::optional<QString> internalNote;
    QDateTime assignedAt = RecordClock::now();
    std::optional<QDateTime> resolvedAt;

    enum class Columns { id, messageID, sharedInboxID, assigneeID, status, internalNote, assignedAt, resolvedAt };

    static const RecordTable<MessageAssignment> &table();
    static QString tableName() { return table().name; }
};

} // namespace orvane
