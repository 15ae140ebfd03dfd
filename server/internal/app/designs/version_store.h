#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/core/server.h"
#include "app/designs/design_tasks.h"

/// A version is a whole copy of a design's document, in an object of its own. These functions check only that
/// the person can see the design: the right to edit it is for their callers to check.
namespace orvane::app {

inline constexpr int64_t maxNamedVersions = 200;
inline constexpr ErrorKind errTooManyNamedVersions{"This design has too many named versions. Remove a name first.",
                                                   "INVALID_ARGUMENT"};

/// Stores the design as it is now, as a named version or without a name as an automatic one, and gives the
/// version's id. A named one is refused with `errTooManyNamedVersions` once the design has `maxNamedVersions`.
/// Its outcome is `db::errOutcomeUnknown` only when it cannot be learnt.
Result<std::string> saveVersion(const Context& ctx, const Server& server, std::string_view userId,
                                std::string_view designId, const std::optional<std::string>& name);

/// How many of the design's versions have a name.
Result<int64_t> namedVersions(const db::Execer& db, std::string_view designId);

/// Makes `earlier` the design's document, with the comments that the design has now, and gives the new head.
/// Every batch that this drops is kept in a version of kind "restore".
Result<int64_t> restoreDocument(const Context& ctx, const Server& server, std::string_view userId,
                                std::string_view designId, std::string_view earlier);

/// Takes a version of each design that is being edited, every ten minutes. Safe from any thread; outlives the
/// scheduler's tasks.
class AutoVersions {
public:
    explicit AutoVersions(const Server& server);

    /// Notes an edit. At most once a minute for a design, that starts a task to see whether a version is due.
    void versionSoon(const std::string& designId, const std::string& userId);

private:
    bool claimExamination(const std::string& designId);

    const Server& server_;
    DesignTasks tasks_;
    std::mutex mutex_;
    std::unordered_map<std::string, Instant> nextExamination_;
};

}  // namespace orvane::app
