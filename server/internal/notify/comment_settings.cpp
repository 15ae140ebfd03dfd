/*
 * Stores the comment e-mail levels of an account and of single designs, and decides from them
 * whether a comment is mailed. Levels are kept in the tables as words, which are turned into enum
 * values by their position in the arrays below. `commentSettings` fills gaps with defaults, so
 * `wantsCommentEmail` needs no database and no error path.
 */
#include "notify/comment_settings.h"

#include <algorithm>
#include <array>

#include "base/uuid.h"

namespace orvane::notify {
namespace {

using Names = std::array<std::string_view, 3>;
// Both arrays must keep the order of their enums, because an enum's value is the index: "reply" is
// at 1, as is CommentKind::reply. New words go in the same place in both.
constexpr Names kindNames = {"mention", "reply", "comment"};
constexpr Names levelNames = {"all", "mentions", "none"};

template <class Enum>
std::optional<Enum> named(const Names& names, std::string_view name) {
    const auto found = std::ranges::find(names, name);
    if (found == names.end()) return std::nullopt;
    return static_cast<Enum>(found - names.begin());
}

}  // namespace

std::string_view nameOf(CommentKind kind) { return kindNames[static_cast<size_t>(kind)]; }
std::string_view nameOf(Level level) { return levelNames[static_cast<size_t>(level)]; }
std::optional<CommentKind> commentKindNamed(std::string_view name) { return named<CommentKind>(kindNames, name); }
std::optional<Level> levelNamed(std::string_view name) { return named<Level>(levelNames, name); }

bool wantsCommentEmail(const CommentSettings& settings, CommentKind kind) {
    // Comes before the design's level is looked at, so a design set to `all` cannot bring back
    // mail for a silenced account.
    if (settings.account == Level::none) return false;
    const Level level = settings.design.value_or(settings.account);
    switch (kind) {
        // With the account at `all` and the design at `none`, a mention is still mailed while a
        // reply is not.
        case CommentKind::mention: return true;
        case CommentKind::reply: return level != Level::none;
        case CommentKind::comment: return level == Level::all;
    }
    std::unreachable();
}

Result<CommentSettings> commentSettings(const db::Execer& db, std::string_view userId, std::string_view designId) {
    using Row = std::tuple<std::string, std::string>;
    // The outer SELECT has no FROM and so yields one row even for a person without settings. A
    // missing level arrives as '', which names no level: the account then falls back to `mentions`
    // and the design to none.
    const auto [account, design] = TRY(db.one<Row>(R"(
        SELECT coalesce((SELECT comment_email FROM notification_settings WHERE user_id = $1), ''),
               coalesce((SELECT comment_email FROM notification_design_settings
                         WHERE user_id = $1 AND design_id = $2), ''))",
                                                   userId, canonicalUuid(designId)));
    return CommentSettings{.account = levelNamed(account).value_or(Level::mentions), .design = levelNamed(design)};
}

Result<> setAccountLevel(const db::Execer& db, std::string_view userId, Level level) {
    // Inserting and overwriting in one statement keeps two first saves at the same time from
    // failing on the key.
    TRY(db.exec(R"(
        INSERT INTO notification_settings(user_id, comment_email) VALUES ($1, $2)
        ON CONFLICT (user_id) DO UPDATE SET comment_email = excluded.comment_email, updated_at = now())",
                userId, nameOf(level)));
    return {};
}

Result<> setDesignLevel(const db::Execer& db, std::string_view userId, std::string_view designId,
                        std::optional<Level> level) {
    // Removing the row is what makes the next read find no level for the design. Removing one that
    // is not there changes nothing.
    if (!level) {
        TRY(db.exec("DELETE FROM notification_design_settings WHERE user_id = $1 AND design_id = $2", userId,
                    designId));
        return {};
    }
    TRY(db.exec(R"(
        INSERT INTO notification_design_settings(user_id, design_id, comment_email) VALUES ($1, $2, $3)
        ON CONFLICT (user_id, design_id) DO UPDATE SET comment_email = excluded.comment_email)",
                userId, designId, nameOf(*level)));
    return {};
}

}  // namespace orvane::notify
