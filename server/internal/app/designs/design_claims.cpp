#include "app/designs/design_claims.h"

#include <algorithm>

#include "base/log.h"
#include "base/uuid.h"

namespace orvane::app {
namespace {

/// A claim lasts as long as the work may, and never longer than this.
constexpr Duration longestClaim = 1min;
constexpr Duration releaseLimit = 5s;

struct Statements {
    db::Sql claim, release, forgetLapsed;
    std::string_view name;
};

// Both tables have the same columns: design_id, holder and until.
// A claim that is seen to be held is left without a write: locking its row would cost a commit that waits for the
// database's log, at nearly every batch that the other servers take while the work runs.
constexpr Statements folds{
    .claim = R"(
        INSERT INTO design_folds(design_id, holder, until)
        SELECT $1::uuid, $2::uuid, clock_timestamp() + $3::interval
        WHERE NOT EXISTS (SELECT FROM design_folds WHERE design_id = $1 AND until > clock_timestamp())
        ON CONFLICT (design_id) DO UPDATE SET holder = excluded.holder, until = excluded.until
        WHERE design_folds.until <= clock_timestamp())",
    .release = "DELETE FROM design_folds WHERE design_id = $1 AND holder = $2",
    .forgetLapsed = "DELETE FROM design_folds WHERE until < now()",
    .name = "fold",
};

constexpr Statements autoVersions{
    .claim = R"(
        INSERT INTO design_version_claims(design_id, holder, until)
        SELECT $1::uuid, $2::uuid, clock_timestamp() + $3::interval
        WHERE NOT EXISTS (SELECT FROM design_version_claims WHERE design_id = $1 AND until > clock_timestamp())
        ON CONFLICT (design_id) DO UPDATE SET holder = excluded.holder, until = excluded.until
        WHERE design_version_claims.until <= clock_timestamp())",
    .release = "DELETE FROM design_version_claims WHERE design_id = $1 AND holder = $2",
    .forgetLapsed = "DELETE FROM design_version_claims WHERE until < now()",
    .name = "automatic version",
};

const Statements& statementsOf(DesignWork work) { return work == DesignWork::fold ? folds : autoVersions; }

}  // namespace

Result<std::optional<DesignClaim>> DesignClaim::take(const Context& ctx, const Server& server, DesignWork work,
                                                     std::string_view designId) {
    const Duration lease = std::clamp<Duration>(ctx.deadline() - std::chrono::steady_clock::now(), 0s, longestClaim);
    std::string holder = newUuid();
    const int64_t claimed = TRY(server.db(ctx).exec(statementsOf(work).claim, designId, holder, lease));
    if (claimed != 1) return std::nullopt;
    return DesignClaim(server, work, std::string(designId), std::move(holder));
}

DesignClaim::DesignClaim(const Server& server, DesignWork work, std::string designId, std::string holder)
    : server_(&server), work_(work), designId_(std::move(designId)), holder_(std::move(holder)) {}

DesignClaim::DesignClaim(DesignClaim&& other) noexcept
    : server_(other.server_),
      work_(other.work_),
      designId_(std::move(other.designId_)),
      holder_(std::exchange(other.holder_, {})) {}

DesignClaim::~DesignClaim() {
    if (holder_.empty()) return;
    // Also when the work's own context has ended. A claim that is left behind lapses by itself.
    const auto released =
        server_->db(Context::detached(releaseLimit)).exec(statementsOf(work_).release, designId_, holder_);
    if (!released) {
        log::warn("release design claim",
                  {{"design", designId_}, {"work", statementsOf(work_).name}, {"err", released.error()}});
    }
}

Result<int64_t> forgetLapsedClaims(const db::Session& db) {
    int64_t forgotten = 0;
    for (const DesignWork work : {DesignWork::fold, DesignWork::autoVersion}) {
        forgotten += TRY(db.exec(statementsOf(work).forgetLapsed));
    }
    return forgotten;
}

}  // namespace orvane::app
