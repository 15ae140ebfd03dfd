/*
 * Works out what a person may do with a design, from ownership, membership, teams and the share
 * link. One query fetches the design together with the roles granted, and `bestAccess` picks the
 * strongest; the access functions here all rest on those two steps. `selectAudience` answers the
 * reverse question, who can see a design, so its conditions must stay in step with
 * `accessColumns`, or people would miss events or get those of designs closed to them.
 */
#include "app/designs/access.h"

#include <array>

#include "base/uuid.h"

namespace orvane::app {
namespace {

// The query's role columns have no names, so the order counts: nine columns for `design`, then the
// three roles. A role is null when there is no such grant.
struct AccessRow {
    DesignRow design;
    std::optional<std::string> memberRole, teamRole, linkRole;
};
BOOST_DESCRIBE_STRUCT(AccessRow, (), (design, memberRole, teamRole, linkRole))

// A design is shared with a person by their address, so a membership grants nothing until its account has proven
// that address: whoever signs up with somebody else's address gains nothing by it. The membership counts from the
// moment the address is proven, without being shared again.

/// An `AccessRow` for the design $1 and the person $2.
constexpr db::Sql accessColumns = R"(
    SELECT d.id, d.owner_id, d.title, d.link_role, d.link_token, d.thumbnail_key, d.document_key,
           d.snapshot_seq, d.head_seq,
           (SELECT m.role FROM design_members m JOIN users u ON u.id = m.user_id
            WHERE m.design_id = d.id AND m.user_id = $2 AND u.email_verified_at IS NOT NULL),
           (SELECT s.role FROM design_teams s JOIN team_members m USING (team_id)
            WHERE s.design_id = d.id AND m.user_id = $2 ORDER BY s.role = 'editor' DESC LIMIT 1),
           (SELECT d.link_role FROM design_opens WHERE design_id = d.id AND user_id = $2 AND via_link))";
// Kept apart from the columns so that `accessAndAudience` can put one more column before it.
constexpr db::Sql fromLiveDesign = " FROM designs d WHERE d.id = $1 AND d.deleted_at IS NULL";

// `UNION` drops duplicates, so an owner who is also in a team is listed once. This runs both by
// itself and inside `accessAndAudience`, so $1 must be the design in both.
constexpr db::Sql selectAudience = R"(
    WITH d AS (SELECT id, owner_id, link_role FROM designs WHERE id = $1 AND deleted_at IS NULL)
    SELECT owner_id FROM d
    UNION SELECT m.user_id FROM d JOIN design_members m ON m.design_id = d.id
          JOIN users u ON u.id = m.user_id AND u.email_verified_at IS NOT NULL
    UNION SELECT m.user_id FROM d JOIN design_teams s ON s.design_id = d.id JOIN team_members m USING (team_id)
    UNION SELECT o.user_id FROM d JOIN design_opens o ON o.design_id = d.id
          WHERE o.via_link AND d.link_role <> 'none')";

template <class Row>
Result<Row> readAccessRow(const db::Execer& db, db::Sql sql, std::string_view userId, std::string_view designId) {
    const auto id = canonicalUuid(designId);
    // Text that is no UUID gets the same answer as an unknown design, rather than an error from
    // the database.
    if (!id) return errNotFound;
    // The design is $1 and the person $2, the reverse of this function's parameters.
    auto row = db.one<Row>(sql, *id, userId);
    if (row.failedWith(db::errNoRows)) return errNotFound;
    return row;
}

/// The highest role; among equals, membership comes before a team and a team before the link.
Result<Access> bestAccess(AccessRow row, std::string_view userId) {
    if (row.design.ownerId == userId) return Access{Role::owner, Via::owner, std::move(row.design)};
    const std::array grants{std::pair{row.memberRole, Via::member}, std::pair{row.teamRole, Via::team},
                            std::pair{row.linkRole, Via::link}};
    // With membership "viewer" and team "editor", the editor pass skips the membership and returns
    // editor by team. A null role equals neither word, nor does a link role of "none", so those
    // grant nothing.
    for (const Role role : {Role::editor, Role::viewer}) {
        for (const auto& [granted, via] : grants) {
            if (granted == nameOf(role)) return Access{role, via, std::move(row.design)};
        }
    }
    return errNotFound;
}

}  // namespace

// Indexed by the enumerator's value, so the words must keep the order of `Role`. `bestAccess`
// compares them with what the tables hold.
std::string_view nameOf(Role role) { return std::array{"viewer", "editor", "owner"}[std::to_underlying(role)]; }
std::string_view nameOf(Via via) { return std::array{"owner", "member", "team", "link"}[std::to_underlying(via)]; }

Result<Access> accessInfo(const db::Execer& db, std::string_view userId, std::string_view designId) {
    static const db::Sql select = db::Sql::join({accessColumns, fromLiveDesign});
    return bestAccess(TRY(readAccessRow<AccessRow>(db, select, userId, designId)), userId);
}

Result<AccessAndAudience> accessAndAudience(const Call& call, std::string_view designId) {
    using Row = std::tuple<AccessRow, std::vector<std::string>>;
    // The audience becomes an array column after the roles, which fills the second part of `Row`.
    // Being one statement, it reads the access and the audience from the same state of the
    // database.
    static const db::Sql select = db::Sql::join({accessColumns, ", ARRAY(", selectAudience, ")", fromLiveDesign});
    auto [row, audience] = TRY(readAccessRow<Row>(call.db, select, call.user.id, designId));
    Access access = TRY(bestAccess(std::move(row), call.user.id));
    return AccessAndAudience{std::move(access), std::move(audience)};
}

Result<Access> accessFor(const Call& call, std::string_view designId) {
    return accessInfo(call.db, call.user.id, designId);
}

Result<DesignRow> requireOwner(const Call& call, std::string_view designId) {
    Access access = TRY(accessFor(call, designId));
    // Somebody without any access has already left with `errNotFound`, so this refusal reaches
    // only people who can see the design.
    if (access.role != Role::owner) return errForbidden("Only the owner can change sharing.");
    return std::move(access.design);
}

Result<std::vector<std::string>> designAudience(const db::Execer& db, std::string_view designId) {
    // The id goes to the query as it is, without `canonicalUuid`, so callers should pass one that
    // has been checked.
    return db.all<std::string>(selectAudience, designId);
}

Result<> recordOpen(const db::Execer& db, std::string_view designId, std::string_view userId, Opened how) {
    // After an open by link, a direct one gives true OR false, so `via_link` stays true. Both
    // queries above grant link access by that flag, and overwriting it would take the design away
    // from the person.
    TRY(db.exec(R"(
        INSERT INTO design_opens(design_id, user_id, via_link) VALUES ($1, $2, $3)
        ON CONFLICT (design_id, user_id)
        DO UPDATE SET opened_at = now(), via_link = design_opens.via_link OR excluded.via_link)",
                designId, userId, how == Opened::byLink));
    return {};
}

}  // namespace orvane::app
