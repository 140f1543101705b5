#pragma once

#include "OrvaneData/Records/RecordColumns.h"

#include <QDateTime>
#include <QString>

namespace orvane {

enum class TeamRole { owner, admin, member, viewer };

template<>
struct EnumText<TeamRole> {
    static constexpr std::pair<TeamRole, std::string_view> cases[] = {
        {TeamRole::owner, "owner"},
        {TeamRole::admin, "admin"},
        {TeamRole::member, "member"},
        {TeamRole::viewer, "viewer"},
    };
};

// A group of people who share mail work, owned by one account. One row of
// "teams", removed with its owning account; name and ownerAccountID have no
// default.
struct Team {
    QString id = newRecordID();
    QString name;
    QString ownerAccountID;
    QDateTime createdAt = RecordClock::now();
    QDateTime updatedAt = RecordClock::now();

    static const RecordTable<Team> &table();
    static QString tableName() { return table().name; }
};

// One person in a team; the address is unique within the team, compared
// exactly. One row of "team_members", removed with its team; teamID, email
// and displayName have no default.
struct TeamMember {
    QString id = newRecordID();
    QString teamID;
    QString email;
    QString displayName;
    TeamRole role = TeamRole::member;
    QDateTime joinedAt = RecordClock::now();

    static const RecordTable<TeamMember> &table();
    static QString tableName() { return table().name; }
};

} // namespace orvane
