/*
 * Looks up teams through the membership of one person, so a team that the person is not in is
 * indistinguishable from one that does not exist. readTeam fetches a single team for membershipOf,
 * requireTeamAdmin and teamEntry, while teamEntries lists them all from the same base query.
 * entryOf then adds the members to a row to form what clients receive.
 */
#include "app/sharing/team_access.h"

#include <array>

#include "app/designs/access.h"
#include "base/uuid.h"

namespace orvane::app {
namespace {

struct TeamRow {
    std::string id, name, slug, ownerId;
    Time createdAt, updatedAt;
    std::string userId, role;
};
// The order must match the columns of selectTeams. The last two describe the person asked about,
// not the team's owner.
BOOST_DESCRIBE_STRUCT(TeamRow, (), (id, name, slug, ownerId, createdAt, updatedAt, userId, role))

struct TeamMember {
    std::string email, name, role, userId;
};
BOOST_DESCRIBE_STRUCT(TeamMember, (), (email, name, role, userId))

/// A `TeamRow` for each team of the person $1.
constexpr db::Sql selectTeams = R"(
    SELECT t.id, t.name, t.slug, t.owner_id, t.created_at, t.updated_at, m.user_id, m.role
    FROM teams t JOIN team_members m ON m.team_id = t.id WHERE m.user_id = $1)";

// Any word other than owner or admin counts as plain member, the role with the fewest rights.
TeamRole roleIn(const TeamRow& team) {
    for (const TeamRole role : {TeamRole::owner, TeamRole::admin}) {
        if (team.role == nameOf(role)) return role;
    }
    return TeamRole::member;
}

bool canManage(TeamRole role) { return role != TeamRole::member; }

Result<TeamRow> readTeam(const db::Execer& db, std::string_view userId, std::string_view teamId) {
    // The base query already ends in a WHERE condition, so additions must start with AND or ORDER
    // BY.
    static const db::Sql select = db::Sql::join({selectTeams, " AND t.id = $2"});
    const auto user = canonicalUuid(userId);
    const auto team = canonicalUuid(teamId);
    // Malformed ids stop here, before PostgreSQL would reject them as an error of another kind.
    if (!user || !team) return errNotFound;
    auto row = db.one<TeamRow>(select, *user, *team);
    if (row.failedWith(db::errNoRows)) return errNotFound;
    return row;
}

Result<json::Value> entryOf(const db::Execer& db, const TeamRow& team) {
    // PostgreSQL sorts true after false, so DESC puts the owner first, then the admins, then the
    // rest, each group by joining time.
    const auto members = TRY(db.all<TeamMember>(R"(
        SELECT u.email, u.name, m.role, u.id FROM team_members m JOIN users u ON u.id = m.user_id
        WHERE m.team_id = $1 ORDER BY m.role = 'owner' DESC, m.role = 'admin' DESC, m.created_at)",
                                                team.id));
    return json::Object{
        {"id", team.id},           {"name", team.name},           {"slug", team.slug},
        {"ownerId", team.ownerId}, {"yourRole", team.role},       {"canManage", canManage(roleIn(team))},
        {"members", members},      {"createdAt", team.createdAt}, {"updatedAt", team.updatedAt}};
}

}  // namespace

// Indexed by the enum's value, so the words must stay in its order: TeamRole::admin is 1 and gives
// "admin".
std::string_view nameOf(TeamRole role) { return std::array{"member", "admin", "owner"}[std::to_underlying(role)]; }

bool validInviteRole(std::string_view role) {
    return role == nameOf(TeamRole::admin) || role == nameOf(TeamRole::member);
}

Result<Membership> membershipOf(const db::Execer& db, std::string_view userId, std::string_view teamId) {
    const TeamRow team = TRY(readTeam(db, userId, teamId));
    return Membership{.teamId = team.id, .teamName = team.name, .userId = team.userId, .role = roleIn(team)};
}

Result<Membership> requireTeamAdmin(const Call& call, std::string_view teamId) {
    Membership caller = TRY(membershipOf(call.db, call.user.id, teamId));
    if (!canManage(caller.role)) return errForbidden("Only team owners and admins can do that.");
    return caller;
}

Result<json::Value> teamEntry(const Call& call, std::string_view teamId) {
    return entryOf(call.db, TRY(readTeam(call.db, call.user.id, teamId)));
}

Result<json::Array> teamEntries(const Call& call) {
    static const db::Sql select = db::Sql::join({selectTeams, " ORDER BY t.name"});
    const auto teams = TRY(call.db.all<TeamRow>(select, call.user.id));
    json::Array entries;
    // Runs one member query per team, and the first failure fails the whole list.
    for (const TeamRow& team : teams) entries.push_back(TRY(entryOf(call.db, team)));
    return entries;
}

}  // namespace orvane::app
