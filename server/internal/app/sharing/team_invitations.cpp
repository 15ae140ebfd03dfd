/*
 * Brings people into a team in one of two ways. An account with a verified address becomes a
 * member at once through addAccount; any other address gets a mailed token through inviteAddress,
 * which acceptInvite later trades for a membership. The clear token goes only into the mail, while
 * team_invites holds its SHA-256 hash, so a lookup has to hash what the client sends. A team has
 * at most one open invitation per address.
 */
#include "app/sharing/team_invitations.h"

#include "app/accounts/email_address.h"
#include "app/designs/library.h"
#include "app/sharing/emails.h"
#include "app/sharing/team_access.h"
#include "auth/token.h"
#include "base/crypto.h"
#include "base/text.h"

namespace orvane::app {
namespace {

// Counted from the latest invitation: inviting again on day 5 makes it end on day 12.
constexpr std::chrono::days invitationLifetime{7};

struct TeamInviteRequest {
    std::string teamId, email, role;
};
BOOST_DESCRIBE_STRUCT(TeamInviteRequest, (), (teamId, email, role))

struct AcceptRequest {
    std::string token;
};
BOOST_DESCRIBE_STRUCT(AcceptRequest, (), (token))

struct Invitee {
    std::string id, email, name;
    bool isMember = false;
    bool emailVerified = false;
};
// Filled by position from the query in invite; isMember refers to the inviter's team.
BOOST_DESCRIBE_STRUCT(Invitee, (), (id, email, name, isMember, emailVerified))

struct Invitation {
    std::string id, teamId, email, role;
    Time expiresAt;
};
BOOST_DESCRIBE_STRUCT(Invitation, (), (id, teamId, email, role, expiresAt))

Result<> addAccount(const Call& call, const Membership& inviter, const Invitee& invitee, std::string_view role) {
    // One statement, so the open invitation goes and the membership comes together. PostgreSQL
    // runs the DELETE although nothing reads its result. Someone who joined in the meantime keeps
    // the role they have.
    TRY(call.db.exec(R"(
        WITH superseded AS (DELETE FROM team_invites WHERE team_id = $1 AND email = $4)
        INSERT INTO team_members(team_id, user_id, role) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING)",
                     inviter.teamId, invitee.id, role, invitee.email));
    sendTeamAddedEmail(call, {invitee.email, invitee.name}, inviter.teamName, role);
    libraryChanged(call.server, {invitee.id});
    return {};
}

Result<> inviteAddress(const Call& call, const Membership& inviter, const std::string& address, std::string_view role,
                       Holder holder) {
    const std::string token = auth::newToken();
    // A repeated invitation overwrites the row, token included, so the link mailed earlier stops
    // working and only the newest one is valid.
    TRY(call.db.exec(R"(
        INSERT INTO team_invites(team_id, email, role, token, invited_by, expires_at) VALUES ($1, $2, $3, $4, $5, $6)
        ON CONFLICT (team_id, email) DO UPDATE
        SET role = excluded.role, token = excluded.token, invited_by = excluded.invited_by,
            expires_at = excluded.expires_at, created_at = now())",
                     inviter.teamId, address, role, sha256Hex(token), inviter.userId,
                     after(call.server.clock.now(), invitationLifetime)));
    sendTeamInviteEmail(call, address, inviter.teamName, role, token, holder);
    return {};
}

Result<json::Value> invite(Call& call, const TeamInviteRequest& request) {
    if (!validInviteRole(request.role)) return errInvalid("Invite role must be admin or member.");
    TRY(requireVerified(call.user));
    const Membership inviter = TRY(requireTeamAdmin(call, request.teamId));
    const auto address = normalizeEmail(request.email);
    if (!address) return errorResult("INVALID_EMAIL", "Enter a valid email address.");
    // Answers without a query: requireTeamAdmin has already shown that the caller is in the team.
    if (*address == toLower(call.user.email)) return errorResult("INVALID_EMAIL", "You’re already on this team.");

    // Fetches the account and whether it is in the team in one query. No row means that nobody has
    // signed up with the address, which is no error here.
    const auto invitee = TRY(call.db.maybe<Invitee>(R"(
        SELECT id, email, name, EXISTS (SELECT FROM team_members WHERE team_id = $2 AND user_id = users.id),
               email_verified_at IS NOT NULL
        FROM users WHERE email = $1)",
                                                    *address, inviter.teamId));
    if (invitee && invitee->isMember) return errorResult("ALREADY_MEMBER", "That person is already on the team.");
    // Only an account that has proven the address joins at once. Anyone may sign up with an address that is not
    // theirs, so an unproven one is mailed the link instead, which only the address's owner can follow.
    if (invitee && invitee->emailVerified) {
        TRY(addAccount(call, inviter, *invitee, request.role));
    } else {
        TRY(inviteAddress(call, inviter, *address, request.role, invitee ? Holder::unverifiedAccount : Holder::nobody));
    }
    json::Value team = TRY(teamEntry(call, inviter.teamId));
    return resultOf({{"team", std::move(team)}});
}

/// Needs no verified address: the token shows that the caller can read mail sent to it, which proves the address, so
/// that what was shared with it reaches the caller from now on.
Result<json::Value> acceptInvite(Call& call, const AcceptRequest& request) {
    // The early returns below come before any write, so a refused attempt leaves the invitation as
    // it was.
    auto tx = TRY(call.db.begin());
    // The row lock makes two simultaneous uses of a token take turns: the second waits, finds the
    // row deleted, and gets NOT_FOUND.
    const auto invitation = TRY(tx.maybe<Invitation>(
        "SELECT id, team_id, email, role, expires_at FROM team_invites WHERE token = $1 FOR UPDATE",
        sha256Hex(request.token)));
    if (!invitation) return errorResult("NOT_FOUND", "This invite is invalid or was already used.");
    // The exact moment of expiry still counts as valid. An expired row stays until a new
    // invitation to the address overwrites it.
    if (call.server.clock.now() > invitation->expiresAt) {
        return errorResult("EXPIRED", "This invite has expired. Ask for a new one.");
    }
    if (toLower(invitation->email) != toLower(call.user.email)) {
        return errorResult("WRONG_ACCOUNT", "Sign in as " + invitation->email + " to accept this invite.");
    }
    // Uses up the invitation and grants the membership together. Someone already in the team takes
    // the invitation's role, but an owner keeps theirs.
    TRY(tx.exec(R"(
        WITH used AS (DELETE FROM team_invites WHERE id = $4)
        INSERT INTO team_members(team_id, user_id, role) VALUES ($1, $2, $3)
        ON CONFLICT (team_id, user_id) DO UPDATE SET role = excluded.role WHERE team_members.role <> 'owner')",
                invitation->teamId, call.user.id, invitation->role, invitation->id));
    // Part of the same transaction, so the membership and the proof of the address are stored
    // together or not at all.
    TRY(proveAddress(tx, call.user.id));
    TRY(tx.commit());

    // Must follow the commit: teamEntry reads through call.db, not tx, and would not see a
    // membership that is still uncommitted.
    json::Value team = TRY(teamEntry(call, invitation->teamId));
    libraryChanged(call.server, {call.user.id});
    return resultOf({{"team", std::move(team)}});
}

}  // namespace

void registerTeamInvitations(Server& server) {
    handle(server, "Teams.invite", invite);
    handle(server, "Teams.acceptInvite", acceptInvite);
}

}  // namespace orvane::app
