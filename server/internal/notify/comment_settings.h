#pragma once

#include <optional>
#include <string_view>

#include "db/session.h"

/// What a person wants e-mailed about comments.
namespace orvane::notify {

/// Why a comment concerns a person.
enum class CommentKind { mention, reply, comment };

/// `mentions` covers replies too.
enum class Level { all, mentions, none };

/// The words that clients and tables use, and back; none for any other word.
std::string_view nameOf(CommentKind kind);
std::string_view nameOf(Level level);
std::optional<CommentKind> commentKindNamed(std::string_view name);
std::optional<Level> levelNamed(std::string_view name);

/// One person's choices as they apply to one design.
struct CommentSettings {
    Level account = Level::mentions;
    std::optional<Level> design;
};

/// A design's level replaces the account's, with two exceptions: the account's `none` silences everything,
/// and nothing else silences a mention.
bool wantsCommentEmail(const CommentSettings& settings, CommentKind kind);

/// `designId` may be any text; one that names no design has no level.
Result<CommentSettings> commentSettings(const db::Execer& db, std::string_view userId, std::string_view designId);
Result<> setAccountLevel(const db::Execer& db, std::string_view userId, Level level);
/// Without a level, the design follows the account's again.
Result<> setDesignLevel(const db::Execer& db, std::string_view userId, std::string_view designId,
                        std::optional<Level> level);

}  // namespace orvane::notify
