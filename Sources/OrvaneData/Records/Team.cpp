/*
 * Describes the columns of "teams" and "team_members", each in a static table that is built on the
 * first call and shared by later ones. RecordStore builds its INSERT and UPDATE column lists from
 * these entries, so a field without an entry here is not written.
 */
#include "OrvaneData/Records/Team.h"

namespace orvane {

const RecordTable<Team> &Team::table()
{
    static const RecordTable<Team> instance{
        QStringLiteral("teams"),
        {
            column<&Team::id>("id"),
            column<&Team::name>("name"),
            column<&Team::ownerAccountID>("ownerAccountID"),
            column<&Team::createdAt>("createdAt"),
            column<&Team::updatedAt>("updatedAt"),
        },
    };
    return instance;
}

const RecordTable<TeamMember> &TeamMember::table()
{
    static const RecordTable<TeamMember> instance{
        QStringLiteral("team_members"),
        {
            column<&TeamMember::id>("id"),
            column<&TeamMember::teamID>("teamID"),
            column<&TeamMember::email>("email"),
            column<&TeamMember::displayName>("displayName"),
            column<&TeamMember::role>("role"),
            column<&TeamMember::joinedAt>("joinedAt"),
        },
    };
    return instance;
}

} // namespace orvane
