/*
 * Lets a design's owner share it with people, teams or anyone holding its link, and shows the
 * result to whoever has access. The handlers that change something check the request, require
 * ownership, write, and then answer through sharingState, which looks everything up again so that
 * the client sees what is stored. The three that can open new access (inviteMember, setLinkAccess
 * and shareWithTeam) also want the caller's own address verified, except when the link is being
 * turned off. Taking access from a person or from the link calls revoke on the server's rt after
 * the write, while team changes are announced through tellAudience.
 */
#include "app/sharing/sharing.h"

#include "app/accounts/email_address.h"
#include "app/designs/access.h"
#include "app/designs/library.h"
#include "app/sharing/emails.h"
#include "app/sharing/team_access.h"
#include "auth/token.h"
#include "base/uuid.h"

namespace orvane::app {
namespace {

// How many leading characters of a new token a link keeps. Changing it affects only designs that
// have no token yet, as setLinkAccess never replaces a stored one.
constexpr size_t linkTokenSize = 22;
// Stored in place of a role while the link is off. The token may stay beside it, so a token alone
// does not mean that the link works.
constexpr std::string_view linkOff = "none";

struct SharingRequest {
    std::string designId;
};
BOOST_DESCRIBE_STRUCT(SharingRequest, (), (designId))

struct InviteRequest {
    std::string designId, email, role;
};
BOOST_DESCRIBE_STRUCT(InviteRequest, (), (designId, email, role))

struct MemberRequest {
    std::string designId, userId;
};
BOOST_DESCRIBE_STRUCT(MemberRequest, (), (designId, userId))

struct MemberRoleRequest {
    std::string designId, userId, role;
};
BOOST_DESCRIBE_STRUCT(MemberRoleRequest, (), (designId, userId, role))

struct LinkRequest {
    std::string designId, role;
};
BOOST_DESCRIBE_STRUCT(LinkRequest, (), (designId, role))

struct TeamShareRequest {
    std::string designId, teamId;
};
BOOST_DESCRIBE_STRUCT(TeamShareRequest, (), (designId, teamId))

struct TeamShareRoleRequest {
    std::string designId, teamId, role;
};
BOOST_DESCRIBE_STRUCT(TeamShareRoleRequest, (), (designId, teamId, role))

struct Person {
    std::string email, name, userId;
};
// Rows fill the described fields by position, not by name, so each SELECT must list its columns in
// this order: here the user's id lands in userId.
BOOST_DESCRIBE_STRUCT(Person, (), (email, name, userId))

/// `emailVerified` false: the membership waits, granting nothing, until the person proves the address.
struct Member {
    std::string email;
    bool emailVerified = false;
    std::string name, role, userId;
};
BOOST_DESCRIBE_STRUCT(Member, (), (email, emailVerified, name, role, userId))

struct TeamShare {
    std::string name, role, teamId;
};
BOOST_DESCRIBE_STRUCT(TeamShare, (), (name, role, teamId))

/// A role that can be given to others.
Result<Role> sharedRole(std::string_view name) {
    // Only these two names match, spelt exactly so. Ownership can therefore not be handed out
    // through an invitation, a link or a team share.
    for (const Role role : {Role::editor, Role::viewer}) {
        if (name == nameOf(role)) return role;
    }
    return errInvalid("Role must be editor or viewer.");
}

// Brings the id to one spelling, so that the SQL parameters and the later call to revoke name the
// person in the same way.
Result<std::string> personId(std::string_view text) {
    if (auto id = canonicalUuid(text)) return std::move(*id);
    return errInvalid("Unknown person.");
}

// Null while there is no usable link: either no token was ever made, or the role is linkOff. With
// the token "abc" and the role viewer it is the public URL followed by "/d/abc".
json::Value linkUrl(const config::Config& cfg, const DesignRow& design) {
    if (!design.linkToken || design.linkRole == linkOff) return nullptr;
    return cfg.publicUrl + "/d/" + *design.linkToken;
}

// Open to every role that accessFor lets in, not just the owner; canManage tells the client
// whether the changing methods will accept the caller as owner. It runs after the write in those
// methods, so it must not be given a design row read earlier.
Result<json::Value> sharingState(const Call& call, std::string_view designId) {
    const Access access = TRY(accessFor(call, designId));
    const DesignRow& design = access.design;
    const auto owner = TRY(call.db.one<Person>("SELECT email, name, id FROM users WHERE id = $1", design.ownerId));
    // Oldest membership first. People who have not verified their address are listed too, with the
    // flag that tells them apart.
    const auto members = TRY(call.db.all<Member>(R"(
        SELECT u.email, u.email_verified_at IS NOT NULL, u.name, m.role, u.id
        FROM design_members m JOIN users u ON u.id = m.user_id
        WHERE m.design_id = $1 ORDER BY m.created_at)",
                                                 design.id));
    const auto teams = TRY(call.db.all<TeamShare>(R"(
        SELECT t.name, s.role, t.id FROM design_teams s JOIN teams t ON t.id = s.team_id
        WHERE s.design_id = $1 ORDER BY t.name)",
                                                  design.id));
    return json::Object{{"designId", design.id},
                        {"owner", owner},
                        {"members", members},
                        {"teams", teams},
                        {"linkRole", design.linkRole},
                        {"linkUrl", linkUrl(call.server.cfg, design)},
                        {"yourRole", nameOf(access.role)},
                        {"canManage", access.role == Role::owner}};
}

/// Best effort, like every event: the change itself is already stored.
void tellAudience(const Call& call, const std::string& designId) {
    // When the audience can't be read, the announcement is dropped and the handler still answers
    // normally.
    if (const auto audience = designAudience(call.db, designId)) libraryChanged(call.server, *audience);
}

Result<json::Value> getSharing(Call& call, const SharingRequest& request) {
    return sharingState(call, request.designId);
}

// Ownership is settled before the address is looked up, so only the design's owner learns whether
// an account uses it. The state is nested under "sharing" here, unlike in the other handlers,
// which return it bare.
Result<json::Value> inviteMember(Call& call, const InviteRequest& request) {
    const Role role = TRY(sharedRole(request.role));
    TRY(requireVerified(call.user));
    const DesignRow design = TRY(requireOwner(call, request.designId));
    const auto address = normalizeEmail(request.email);
    if (!address) return errorResult("INVALID_EMAIL", "Enter a valid email address.");
    // Reuses Member for an account that may not be a member yet; the empty string merely fills the
    // role's position.
    const auto person = TRY(call.db.maybe<Member>(
        "SELECT email, email_verified_at IS NOT NULL, name, '', id FROM users WHERE email = $1", *address));
    if (!person) {
        return errorResult("USER_NOT_FOUND",
                           "No Orvane account uses that email yet. Ask them to sign up, then share again.");
    }
    // The caller has passed requireOwner, so their own id is the owner's. Without this check the
    // owner would also get a row in design_members.
    if (person->userId == call.user.id) return errorResult("INVALID_EMAIL", "You already own this design.");

    // No row comes back when nothing changed, and only a row that was inserted has no xmax.
    const auto isNew = TRY(call.db.maybe<bool>(R"(
        INSERT INTO design_members(design_id, user_id, role) VALUES ($1, $2, $3)
        ON CONFLICT (design_id, user_id) DO UPDATE SET role = excluded.role WHERE design_members.role <> excluded.role
        RETURNING xmax = 0)",
                                               design.id, person->userId, nameOf(role)));
    // A first invitation gives true and mails "added". Going from viewer to editor gives false and
    // mails "roleChanged". Inviting an editor as editor again gives no row, hence no mail.
    if (isNew.has_value()) {
        sendShareEmail(call, {*address, person->name, person->emailVerified}, design,
                       *isNew ? Share::added : Share::roleChanged, role);
    }
    json::Value sharing = TRY(sharingState(call, design.id));
    return resultOf({{"sharing", std::move(sharing)}});
}

Result<json::Value> updateMember(Call& call, const MemberRoleRequest& request) {
    const Role role = TRY(sharedRole(request.role));
    const std::string userId = TRY(personId(request.userId));
    const DesignRow design = TRY(requireOwner(call, request.designId));
    // Changes an existing membership only. For someone who is not a member it touches no row, and
    // the caller still gets the current state.
    TRY(call.db.exec("UPDATE design_members SET role = $3 WHERE design_id = $1 AND user_id = $2", design.id, userId,
                     nameOf(role)));
    return sharingState(call, design.id);
}

Result<json::Value> removeMember(Call& call, const MemberRequest& request) {
    const std::string userId = TRY(personId(request.userId));
    const DesignRow design = TRY(requireOwner(call, request.designId));
    TRY(call.db.exec("DELETE FROM design_members WHERE design_id = $1 AND user_id = $2", design.id, userId));
    // Follows the delete, so that an access check made from here on no longer finds the
    // membership. This call names a person and leaves the last argument empty; setLinkAccess does
    // the reverse.
    call.server.rt->revoke(design.id, userId, "");
    return sharingState(call, design.id);
}

Result<json::Value> setLinkAccess(Call& call, const LinkRequest& request) {
    // Turning the link off skips the check for a verified address, so an owner without one can
    // still close it.
    const bool turnsOff = request.role == linkOff;
    if (!turnsOff) {
        if (!sharedRole(request.role)) return errInvalid("Link access must be none, viewer or editor.");
        TRY(requireVerified(call.user));
    }
    const DesignRow design = TRY(requireOwner(call, request.designId));
    // An existing token wins over the new one, so a link that goes from viewer to none to editor
    // keeps its URL. The first call stores a token even when it turns the link off, but linkUrl
    // stays null until a role is set.
    TRY(call.db.exec("UPDATE designs SET link_role = $2, link_token = coalesce(link_token, $3) WHERE id = $1",
                     design.id, request.role, auth::newToken().substr(0, linkTokenSize)));
    if (turnsOff) call.server.rt->revoke(design.id, "", nameOf(Via::link));
    return sharingState(call, design.id);
}

Result<json::Value> shareWithTeam(Call& call, const TeamShareRoleRequest& request) {
    const Role role = TRY(sharedRole(request.role));
    TRY(requireVerified(call.user));
    const DesignRow design = TRY(requireOwner(call, request.designId));
    // Any role in the team will do. A team that does not exist and one that the caller is not in
    // get the same answer.
    const auto membership = membershipOf(call.db, call.user.id, request.teamId);
    if (!membership) return errForbidden("Join that team before sharing a design with it.");
    // Sharing with the same team again replaces the role instead of adding a second row.
    TRY(call.db.exec(R"(
        INSERT INTO design_teams(design_id, team_id, role) VALUES ($1, $2, $3)
        ON CONFLICT (design_id, team_id) DO UPDATE SET role = excluded.role)",
                     design.id, membership->teamId, nameOf(role)));
    tellAudience(call, design.id);
    return sharingState(call, design.id);
}

Result<json::Value> removeTeamShare(Call& call, const TeamShareRequest& request) {
    // Asks for ownership of the design but not for membership of the team, so an owner who has
    // left the team can still withdraw the share.
    const DesignRow design = TRY(requireOwner(call, request.designId));
    // A team id that is no UUID names no share, which is as good as removed.
    if (const auto teamId = canonicalUuid(request.teamId)) {
        TRY(call.db.exec("DELETE FROM design_teams WHERE design_id = $1 AND team_id = $2", design.id, *teamId));
    }
    tellAudience(call, design.id);
    return sharingState(call, design.id);
}

}  // namespace

void registerSharing(Server& server) {
    handle(server, "Sharing.getSharing", getSharing);
    handle(server, "Sharing.inviteMember", inviteMember);
    handle(server, "Sharing.updateMember", updateMember);
    handle(server, "Sharing.removeMember", removeMember);
    handle(server, "Sharing.setLinkAccess", setLinkAccess);
    handle(server, "Sharing.shareWithTeam", shareWithTeam);
    handle(server, "Sharing.removeTeamShare", removeTeamShare);
}

}  // namespace orvane::app
