/*
 * Creates teams, lists them with their designs, and changes or ends memberships. Except for create
 * and listMine, handlers go through the caller's own membership, so outsiders get errNotFound;
 * those that act on another person then load that person's membership of the same team and compare
 * the two roles before writing. Successful changes are answered with the team read afresh, except
 * when the caller has just left it. Registering these methods also registers the invitation
 * methods.
 */
#include "app/designs/library.h"
#include "app/sharing/sharing.h"
#include "app/sharing/team_access.h"
#include "app/sharing/team_invitations.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"
#include "base/uuid.h"

namespace orvane::app {
namespace {

constexpr size_t maxNameCharacters = 80;
// Measured in bytes, unlike the limit for names. With the dash and 8 hex digits from
// slugRandomBytes, a slug takes at most 40 + 1 + 8 = 49 bytes.
constexpr size_t maxSlugBaseSize = 40;
constexpr size_t slugRandomBytes = 4;

struct CreateTeamRequest {
    SentText name;
};
BOOST_DESCRIBE_STRUCT(CreateTeamRequest, (), (name))

struct TeamRequest {
    std::string teamId;
};
BOOST_DESCRIBE_STRUCT(TeamRequest, (), (teamId))

struct TeamMemberRequest {
    std::string teamId, userId;
};
BOOST_DESCRIBE_STRUCT(TeamMemberRequest, (), (teamId, userId))

struct TeamRoleRequest {
    std::string teamId, userId, role;
};
BOOST_DESCRIBE_STRUCT(TeamRoleRequest, (), (teamId, userId, role))

std::string teamSlug(std::string_view name) {
    // Keeps letters and digits, turns each run of spaces, dashes and underscores into one dash,
    // and drops the rest. "My  Team!" becomes "my-team", then a dash and 8 random hex digits.
    const std::string lower = toLower(name);
    std::string words;
    for (std::string_view rest = lower; !rest.empty();) {
        const char32_t character = takeCharacter(rest);
        const bool separates = character == ' ' || character == '-' || character == '_';
        if (isLetter(character) || isDigit(character)) appendCharacter(words, character);
        if (separates && !words.empty() && !words.ends_with('-')) words += '-';
    }
    // A name without any letter or digit, such as "!!!", falls back to "team". Trimming removes
    // the dash that a trailing separator leaves.
    const std::string_view base = words.empty() ? "team" : cutBytes(trimEnd(words, "-"), maxSlugBaseSize);
    // The random part lets teams with the same name have different slugs.
    return std::string(base) + "-" + encodeHex(randomBytes(slugRandomBytes));
}

// Works only while the caller is in the team, because teamEntry looks the team up through their
// membership.
Result<json::Value> answerTeam(const Call& call, std::string_view teamId) {
    json::Value team = TRY(teamEntry(call, teamId));
    return json::Object{{"team", std::move(team)}};
}

Result<> endMembership(const Call& call, const Membership& member) {
    // Deleting a membership that is already gone succeeds as well. The callers must have ruled out
    // the owner, since nothing here does.
    TRY(call.db.exec("DELETE FROM team_members WHERE team_id = $1 AND user_id = $2", member.teamId, member.userId));
    // Goes to the person who lost the membership, who need not be the caller.
    libraryChanged(call.server, {member.userId});
    return {};
}

Result<json::Value> create(Call& call, const CreateTeamRequest& request) {
    TRY(requireVerified(call.user));
    const auto name = givenName(request.name, maxNameCharacters);
    if (!name) return errInvalid("Team name must be 1–80 characters.");
    const std::string id = newUuid();
    // One statement creates the team and its owner's membership together. Without the second row
    // the team could not be found by anyone, as lookups join through team_members.
    TRY(call.db.exec(R"(
        WITH team AS (INSERT INTO teams(id, name, slug, owner_id) VALUES ($1, $2, $3, $4))
        INSERT INTO team_members(team_id, user_id, role) VALUES ($1, $4, 'owner'))",
                     id, *name, teamSlug(*name), call.user.id));
    return answerTeam(call, id);
}

Result<json::Value> listMine(Call& call) {
    json::Array teams = TRY(teamEntries(call));
    return json::Object{{"teams", std::move(teams)}};
}

Result<json::Value> getTeam(Call& call, const TeamRequest& request) { return answerTeam(call, request.teamId); }

Result<json::Value> updateMember(Call& call, const TeamRoleRequest& request) {
    if (!validInviteRole(request.role)) return errInvalid("Role must be admin or member.");
    const Membership caller = TRY(requireTeamAdmin(call, request.teamId));
    // Looks the target up in the caller's team, so the rights checked above apply to the same team
    // as the change.
    const Membership target = TRY(membershipOf(call.db, request.userId, caller.teamId));
    if (target.role == TeamRole::owner) return errForbidden("The team owner’s role can’t be changed.");
    // An admin may change their own role, which lets them step down to member, but not that of
    // another admin. The owner may change both kinds.
    if (caller.role == TeamRole::admin && target.role == TeamRole::admin && target.userId != caller.userId) {
        return errForbidden("Admins can’t change other admins.");
    }
    TRY(call.db.exec("UPDATE team_members SET role = $3 WHERE team_id = $1 AND user_id = $2", target.teamId,
                     target.userId, request.role));
    return answerTeam(call, caller.teamId);
}

Result<json::Value> removeMember(Call& call, const TeamMemberRequest& request) {
    const Membership caller = TRY(requireTeamAdmin(call, request.teamId));
    const Membership target = TRY(membershipOf(call.db, request.userId, caller.teamId));
    if (target.role == TeamRole::owner) return errForbidden("The team owner can’t be removed.");
    // Makes no exception for the caller, unlike updateMember: admins who want to go must use
    // leave.
    if (caller.role == TeamRole::admin && target.role == TeamRole::admin) {
        return errForbidden("Admins can’t remove other admins.");
    }
    TRY(endMembership(call, target));
    return answerTeam(call, caller.teamId);
}

Result<json::Value> leave(Call& call, const TeamRequest& request) {
    const Membership caller = TRY(membershipOf(call.db, call.user.id, request.teamId));
    if (caller.role == TeamRole::owner) {
        return errForbidden("Transfer ownership or delete the team before leaving as owner.");
    }
    TRY(endMembership(call, caller));
    // The caller is no longer in the team, so answerTeam would end in errNotFound here.
    return json::Object{{"ok", true}};
}

Result<json::Value> listDesigns(Call& call, const TeamRequest& request) {
    const Membership caller = TRY(membershipOf(call.db, call.user.id, request.teamId));
    // Columns follow the fields of DesignListRow by position. The caller's own designs show
    // "owner" whatever role the team was given; others show the role of the share. Deleted designs
    // are left out, and only the 500 most recently updated are returned.
    const auto rows = TRY(call.db.all<DesignListRow>(R"(
        SELECT d.id, d.title, d.updated_at, d.page_count, d.width, d.height, d.thumbnail_key IS NOT NULL,
               CASE WHEN d.owner_id = $2 THEN 'owner' ELSE s.role END, NULL::timestamptz, u.name
        FROM design_teams s JOIN designs d ON d.id = s.design_id JOIN users u ON u.id = d.owner_id
        WHERE s.team_id = $1 AND d.deleted_at IS NULL ORDER BY d.updated_at DESC LIMIT 500)",
                                                     caller.teamId, caller.userId));
    json::Array designs;
    for (const DesignListRow& row : rows) designs.emplace_back(designListItem(row));
    return json::Object{{"designs", std::move(designs)}};
}

}  // namespace

void registerTeams(Server& server) {
    handle(server, "Teams.create", create);
    handle(server, "Teams.listMine", listMine);
    handle(server, "Teams.get", getTeam);
    registerTeamInvitations(server);
    handle(server, "Teams.updateMember", updateMember);
    handle(server, "Teams.removeMember", removeMember);
    handle(server, "Teams.leave", leave);
    handle(server, "Teams.listDesigns", listDesigns);
}

}  // namespace orvane::app
