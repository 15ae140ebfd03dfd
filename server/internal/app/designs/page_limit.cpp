#include "app/designs/page_limit.h"

#include "app/core/rpc.h"
#include "app/designs/snapshots.h"
#include "docops/format.h"

namespace orvane::app {
namespace {

/// The designs whose pages are remembered. One that is forgotten costs a read of its snapshot when it next gets a
/// page.
constexpr size_t maxTallies = 256;
constexpr int maxAttempts = 3;

constexpr ErrorKind errMovedOn{"the log moved on while its pages were counted"};

}  // namespace

Result<Appended> PageLimit::append(const Context& ctx, const Server& server, std::string_view userId,
                                   const DesignRow& design, const NewBatch& batch, std::span<const docops::Op> ops) {
    const db::Session db = server.db(ctx);
    DesignRow row = design;
    for (int attempt = 1;; ++attempt) {
        // Counted before the row is taken, which then stays held for a few statements only.
        std::optional<Tally> tally = known(batch.designId);
        if (!tally) tally = TRY(countAfresh(ctx, server, userId, row));

        auto tx = TRY(db.begin());
        // Every batch stored before the lock was granted is seen from here on, and none can be stored meanwhile.
        const LogState locked = TRY(lockDesign(tx, batch.designId));
        if (const auto seq = TRY(storedSeq(tx, batch))) return Appended{.seq = *seq, .isRepeat = true};
        const auto since =
            tally->seq <= locked.head ? TRY(batchesSince(tx, batch.designId, tally->seq, locked.head)) : std::nullopt;
        if (!since) {
            // A whole save replaced the log, or compactions dropped the part of it that the tally needs.
            forget(batch.designId);
            if (attempt == maxAttempts) return errMovedOn;
            row.documentKey = locked.documentKey;
            row.snapshotSeq = locked.snapshotSeq;
            row.head = locked.head;
            continue;
        }
        TRY(tally->pages.applyBatches(since->json));
        tally->seq = locked.head;

        docops::PageTally after = tally->pages;
        after.apply(ops);
        if (after.pageCount() > docops::maxPages && after.pageCount() > tally->pages.pageCount()) {
            remember(batch.designId, *std::move(tally));
            return errInvalid(std::string(docops::pageCountRefusal));
        }
        const Appended appended = TRY(insertBatch(tx, batch));
        TRY(tx.commit());
        remember(batch.designId, {appended.seq, std::move(after)});
        return appended;
    }
}

void PageLimit::appended(std::string_view designId, int64_t seq, std::span<const docops::Op> ops) {
    const std::lock_guard lock(mutex_);
    const auto tally = tallies_.find(designId);
    if (tally == tallies_.end() || tally->second.seq != seq - 1) return;
    tally->second.pages.apply(ops);
    tally->second.seq = seq;
}

Result<PageLimit::Tally> PageLimit::countAfresh(const Context& ctx, const Server& server, std::string_view userId,
                                                const DesignRow& design) {
    const StoredDesign stored = TRY(readDesign(ctx, server.store, server.db(ctx), userId, design));
    docops::PageTally pages = TRY(docops::PageTally::open(stored.snapshot).wrap("snapshot"));
    TRY(pages.applyBatches(stored.batches.json));
    return Tally{stored.batches.head, std::move(pages)};
}

std::optional<PageLimit::Tally> PageLimit::known(std::string_view designId) const {
    const std::lock_guard lock(mutex_);
    const auto tally = tallies_.find(designId);
    if (tally == tallies_.end()) return std::nullopt;
    return tally->second;
}

void PageLimit::remember(std::string_view designId, Tally tally) {
    const std::lock_guard lock(mutex_);
    const auto known = tallies_.find(designId);
    if (known != tallies_.end()) {
        if (known->second.seq < tally.seq) known->second = std::move(tally);
        return;
    }
    if (tallies_.size() >= maxTallies) tallies_.clear();
    tallies_.emplace(designId, std::move(tally));
}

void PageLimit::forget(std::string_view designId) {
    const std::lock_guard lock(mutex_);
    if (const auto known = tallies_.find(designId); known != tallies_.end()) tallies_.erase(known);
}

}  // namespace orvane::app
