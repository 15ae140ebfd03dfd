#pragma once

#include <string>
#include <string_view>

#include "app/core/rpc.h"

/// Who is in a team, and what they see of it. Ids may be spelt as the client sent them; one that is not a
/// UUID names no team and no member.
namespace orvane::app {

enum class TeamRole { member, admin, owner };

/// The word that clients and tables use.
std::string_view nameOf(TeamRole role);

/// Whether an invitation or a role change may give the role of that name.
bool validInviteRole(std::string_view role);

struct Membership {
    std::string teamId;  ///< Canonical.
    std::string teamName;
    std::string userId;  ///< Canonical.
    TeamRole role;
};

/// `errNotFound` when the person is not in the team, or there is no such team.
Result<Membership> membershipOf(const db::Execer& db, std::string_view userId, std::string_view teamId);
/// The caller's membership; "NOT_PERMITTED" unless they are the owner or an admin.
Result<Membership> requireTeamAdmin(const Call& call, std::string_view teamId);

/// The team and its members as the caller sees them; `errNotFound` unless the caller is one of them.
Result<json::Value> teamEntry(const Call& call, std::string_view teamId);
/// The entries of all the caller's teams, by name.
Result<json::Array> teamEntries(const Call& call);

}  // namespace orvane::app
