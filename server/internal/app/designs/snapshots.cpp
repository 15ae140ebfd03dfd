#include "app/designs/snapshots.h"

#include <fmt/core.h>

#include <atomic>

#include "app/core/cleanup.h"
#include "app/designs/design_claims.h"
#include "app/designs/library.h"
#include "app/designs/op_log.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/log.h"
#include "docops/document.h"

namespace orvane::app {
namespace {

/// How long a reader that holds the old row can still fetch a replaced snapshot. A switch has as long to name the
/// snapshot that it has stored, before the snapshot counts as abandoned.
constexpr Duration oldSnapshotDelay = 120s;
constexpr Duration removalLimit = 30s;
constexpr Duration sweepEvery = 10s;
constexpr Duration sweepLimit = 1min;
constexpr int64_t removalsAtOnce = 100;

constexpr int64_t foldAtBatches = 100;
constexpr int64_t foldAtBytes = 256 * KiB;

constexpr ErrorKind errOvertaken{"the snapshot was replaced meanwhile"};
constexpr ErrorKind errAbandoned{"the new snapshot was not named in time"};

struct {
    std::atomic<int64_t> committed, thrownAway, leftToOthers;
} folds;

Result<int64_t> replaceWith(const db::Session& db, std::string_view designId, const Snapshot& snapshot) {
    auto tx = TRY(db.begin());
    const LogState locked = TRY(lockDesign(tx, designId));
    return commitReplacement(std::move(tx), designId, locked, snapshot);
}

Result<Snapshot> storeFolded(const Context& ctx, const Server& server, const db::Session& db, std::string_view designId,
                             const LogState& start, const BatchList& batches) {
    const storage::Object previous = TRY(server.store.get(ctx, start.documentKey));
    docops::Document folded = TRY(docops::replay(previous.bytes, batches.json));
    folded.setField("updatedAt", server.clock.now());
    const std::string document = folded.marshal();
    auto view = TRY(docops::validateDocument(document).wrap("compacted document is not valid"));
    std::string key = TRY(newSnapshotKey(db, designId, batches.head));
    return storeSnapshot(ctx, server, std::move(key), document, std::move(view));
}

/// How a statement that switches the design $1 from the snapshot $3 to the snapshot $2 begins, $4 being
/// `oldSnapshotDelay`. `named` holds a row only when the new snapshot is still there to be named: it claims the
/// snapshot's pending removal, unless that is due. A due removal counts as begun even when no sweep holds its row:
/// a sweep whose store did not answer in time lets the row go, while its removal may still land. The old
/// snapshot's removal takes its place, in the same transaction, so that no stop can forget it. The rest of the
/// statement changes nothing unless `named` holds a row.
constexpr db::Sql switchingSnapshots = R"(
    WITH named AS (
        DELETE FROM snapshot_removals
        WHERE key = (SELECT key FROM snapshot_removals WHERE key = $2 AND due_at > clock_timestamp()
                     FOR UPDATE SKIP LOCKED)
        RETURNING key),
    replaced AS (
        INSERT INTO snapshot_removals(key, design_id, due_at) SELECT $3, $1, now() + $4::interval FROM named
        ON CONFLICT (key) DO NOTHING),)";

/// Runs `statement`, which begins with `switchingSnapshots` and takes `more` from $5 on, in `tx`, which holds the
/// design as `locked`. `errAbandoned` when the new snapshot could not be named.
template <typename... More>
Result<> switchSnapshots(const db::Transaction& tx, db::Sql statement, std::string_view designId,
                         const LogState& locked, const Snapshot& snapshot, const More&... more) {
    const int64_t switched =
        TRY(tx.exec(statement, designId, snapshot.key, locked.documentKey, oldSnapshotDelay, more...));
    if (switched == 0) return errAbandoned;
    return {};
}

/// Switches the row from the snapshot of `start` to one that holds every batch up to `seq`.
Result<> commitCompaction(const db::Session& db, std::string_view designId, const LogState& start, int64_t seq,
                          const Snapshot& snapshot) {
    // The batches just folded in stay until next time, for clients that are a little behind. The title stays
    // when there are later batches, since one of them may have changed it.
    static const db::Sql compaction = db::Sql::join({switchingSnapshots, R"(
        dropped AS (DELETE FROM design_ops WHERE design_id = $1 AND seq <= $5 AND EXISTS (SELECT FROM named))
        UPDATE designs
        SET snapshot_seq = $6, document_key = $2, title = CASE WHEN head_seq = $6 THEN $7 ELSE title END,
            width = $8, height = $9, page_count = $10,
            log_bytes = (SELECT coalesce(sum(octet_length(ops::text)), 0) FROM design_ops
                         WHERE design_id = $1 AND seq > $6)
        WHERE id = $1 AND EXISTS (SELECT FROM named))"});
    // Locked first, because a statement that waited for the row would not count the batch that it waited for.
    auto tx = TRY(db.begin());
    const LogState locked = TRY(lockDesign(tx, designId));
    if (locked.snapshotSeq != start.snapshotSeq) return errOvertaken;
    TRY(switchSnapshots(tx, compaction, designId, locked, snapshot, start.snapshotSeq, seq,
                        titleOr(snapshot.view.title), snapshot.view.width, snapshot.view.height,
                        snapshot.view.pageCount));
    return tx.commit();
}

/// Removes up to `removalsAtOnce` snapshots whose removal is due, and gives how many rows it took.
Result<size_t> removeSomeDueSnapshots(const Context& ctx, const Server& server) {
    auto tx = TRY(server.db(ctx).begin());
    // The rows stay locked until the objects are gone, so that no other server takes them and no switch claims
    // them meanwhile. A key that a design or a version names after all is only struck off.
    const auto due = TRY(tx.all<std::tuple<std::string, bool>>(R"(
        WITH due AS (
            SELECT key FROM snapshot_removals WHERE due_at <= now()
            ORDER BY due_at LIMIT $1 FOR UPDATE SKIP LOCKED)
        DELETE FROM snapshot_removals r USING due WHERE r.key = due.key
        RETURNING r.key,
                  EXISTS (SELECT FROM designs d WHERE d.id = r.design_id AND d.document_key = r.key)
                  OR EXISTS (SELECT FROM design_versions v WHERE v.design_id = r.design_id AND v.document_key = r.key))",
                                                               removalsAtOnce));
    std::vector<std::string> keys;
    for (const auto& [key, named] : due) {
        if (!named) keys.push_back(key);
    }
    if (!keys.empty()) TRY(server.store.remove(ctx.withTimeout(removalLimit), keys));
    TRY(tx.commit());
    return due.size();
}

}  // namespace

Result<std::string> newSnapshotKey(const db::Session& db, std::string_view designId, int64_t seq) {
    std::string key = fmt::format("designs/{}/document-{}-{}.json", designId, seq, encodeHex(randomBytes(4)));
    TRY(db.exec("INSERT INTO snapshot_removals(key, design_id, due_at) VALUES ($1, $2, now() + $3::interval)", key,
                designId, oldSnapshotDelay));
    return key;
}

Result<Snapshot> storeSnapshot(const Context& ctx, const Server& server, std::string key, std::string_view document,
                               docops::DesignDocument view) {
    TRY(server.store.put(ctx, key, "application/json", document));
    return Snapshot{std::move(key), std::move(view)};
}

Result<LogState> lockDesign(const db::Transaction& tx, std::string_view designId) {
    return tx.one<LogState>(
        "SELECT document_key, snapshot_seq, head_seq, log_bytes FROM designs WHERE id = $1 FOR NO KEY UPDATE",
        designId);
}

bool foldIsDue(int64_t batches, int64_t bytes) { return batches >= foldAtBatches || bytes >= foldAtBytes; }

Result<int64_t> commitReplacement(db::Transaction tx, std::string_view designId, const LogState& locked,
                                  const Snapshot& snapshot) {
    static const db::Sql replacement = db::Sql::join({switchingSnapshots, R"(
        dropped AS (DELETE FROM design_ops WHERE design_id = $1 AND EXISTS (SELECT FROM named))
        UPDATE designs
        SET head_seq = $5, snapshot_seq = $5, document_key = $2, log_bytes = 0, title = $6, width = $7, height = $8,
            page_count = $9, updated_at = now()
        WHERE id = $1 AND EXISTS (SELECT FROM named))"});
    // A replacement takes a number of its own, so that a client that follows the log finds a gap and reloads.
    const int64_t head = locked.head + 1;
    TRY(switchSnapshots(tx, replacement, designId, locked, snapshot, head, titleOr(snapshot.view.title),
                        snapshot.view.width, snapshot.view.height, snapshot.view.pageCount));
    TRY(tx.commit());
    return head;
}

Result<int64_t> replaceDocument(const Context& ctx, const Server& server, std::string_view designId,
                                std::string_view document, docops::DesignDocument view) {
    const db::Session db = server.db(ctx);
    std::string key = TRY(db::nothingChanged(newSnapshotKey(db, designId, 0)));
    const Snapshot snapshot = TRY(storeSnapshot(ctx, server, std::move(key), document, std::move(view)));
    auto head = replaceWith(db, designId, snapshot);
    if (head.failedWith(db::errOutcomeUnknown)) head = replacementOutcome(server, designId, snapshot.key, head.error());
    if (!head) discardUnlessWritten(server, head.error(), {snapshot.key});
    return head;
}

Result<int64_t> replacementOutcome(const Server& server, std::string_view designId, std::string_view snapshotKey,
                                   const Error& unknown) {
    // The replacement's head is the snapshot's number until a later fold names a snapshot of its own.
    const auto head = outcomeLookup(server).maybe<int64_t>(
        "SELECT snapshot_seq FROM designs WHERE id = $1 AND document_key = $2", designId, snapshotKey);
    if (head && *head) return **head;
    return unknown;
}

Result<> compact(const Context& ctx, const Server& server, std::string_view designId) {
    const db::Session db = server.db(ctx);
    const auto claim = TRY(DesignClaim::take(ctx, server, DesignWork::fold, designId));
    if (!claim) {
        folds.leftToOthers.fetch_add(1, std::memory_order_relaxed);
        return {};
    }
    // Read once the claim is held, so that what another server has just folded is seen, and not folded again.
    const auto start = TRY(db.maybe<LogState>(
        "SELECT document_key, snapshot_seq, head_seq, log_bytes FROM designs WHERE id = $1 AND deleted_at IS NULL",
        designId));
    if (!start || !foldIsDue(start->head - start->snapshotSeq, start->logBytes)) return {};
    const auto batches = TRY(batchesSince(db, designId, start->snapshotSeq, start->head));
    if (!batches) return {};

    const Snapshot snapshot = TRY(storeFolded(ctx, server, db, designId, *start, *batches));
    if (auto committed = commitCompaction(db, designId, *start, batches->head, snapshot); !committed) {
        if (!committed.failedWith(db::errOutcomeUnknown)) folds.thrownAway.fetch_add(1, std::memory_order_relaxed);
        discardUnlessWritten(server, committed.error(), {snapshot.key});
        return committed.failedWith(errOvertaken) ? Result<>() : committed;
    }
    folds.committed.fetch_add(1, std::memory_order_relaxed);
    return {};
}

FoldFigures foldFigures() {
    return {folds.committed.load(std::memory_order_relaxed), folds.thrownAway.load(std::memory_order_relaxed),
            folds.leftToOthers.load(std::memory_order_relaxed)};
}

void removeSnapshotsWhenDue(const Server& server) {
    server.scheduler.repeat(0s, sweepEvery, [&server](const Context& ctx) {
        for (;;) {
            const auto removed = removeSomeDueSnapshots(ctx.withTimeout(sweepLimit), server);
            if (!removed && !ctx.done()) log::warn("remove old snapshot", {{"err", removed.error()}});
            if (!removed || *removed < static_cast<size_t>(removalsAtOnce)) return;
        }
    });
}

}  // namespace orvane::app
