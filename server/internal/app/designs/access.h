#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/rpc.h"

/// Who may see or change a design is decided here and nowhere else.
namespace orvane::app {

/// One answer for missing, deleted and forbidden, so that nobody learns which designs exist.
inline constexpr ErrorKind errNotFound{"This design doesn’t exist or you don’t have access to it.", "NOT_FOUND"};

/// In ascending order of rights.
enum class Role { viewer, editor, owner };
/// How a role was obtained.
enum class Via { owner, member, team, link };

/// The words that clients and tables use.
std::string_view nameOf(Role role);
std::string_view nameOf(Via via);

constexpr bool canEdit(Role role) { return role != Role::viewer; }

struct DesignRow {
    std::string id;  ///< Canonical: use it, not the client's spelling, in keys and events.
    std::string ownerId;
    std::string title;
    std::string linkRole;
    std::optional<std::string> linkToken;
    std::optional<std::string> thumbnailKey;
    std::string documentKey;
    int64_t snapshotSeq = 0;  ///< The last batch that the stored document holds.
    int64_t head = 0;         ///< The last batch.
};
BOOST_DESCRIBE_STRUCT(DesignRow, (),
                      (id, ownerId, title, linkRole, linkToken, thumbnailKey, documentKey, snapshotSeq, head))

struct Access {
    Role role;
    Via via;
    DesignRow design;
};

/// The person's best right to the design, or `errNotFound`. `designId` may be any text.
Result<Access> accessInfo(const db::Execer& db, std::string_view userId, std::string_view designId);
/// `accessInfo` for the caller.
Result<Access> accessFor(const Call& call, std::string_view designId);
/// The design when the caller owns it; "NOT_PERMITTED" when they can only see or edit it.
Result<DesignRow> requireOwner(const Call& call, std::string_view designId);

/// Everyone who can see the design now; nobody for a deleted one.
Result<std::vector<std::string>> designAudience(const db::Execer& db, std::string_view designId);

struct AccessAndAudience : Access {
    std::vector<std::string> audience;
};

/// `accessFor` and `designAudience` in one round trip.
Result<AccessAndAudience> accessAndAudience(const Call& call, std::string_view designId);

enum class Opened { directly, byLink };

/// Notes that the person opened the design. Having come by its link is never forgotten.
Result<> recordOpen(const db::Execer& db, std::string_view designId, std::string_view userId, Opened how);

}  // namespace orvane::app
