#include "app/designs/snapshots.h"

#include <fmt/core.h>

#include "app/core/cleanup.h"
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

constexpr ErrorKind errOvertaken{"the snapshot was replaced meanwhile"};
constexpr ErrorKind errAbandoned{"the new snapshot was removed before it could be named"};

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
    return storeSnapshot(ctx, server, db, designId, batches.head, document, std::move(view));
}

/// Switches the row from the snapshot of `start` to one that holds every batch up to `seq`.
Result<> commitCompaction(const db::Session& db, std::string_view designId, const LogState& start, int64_t seq,
                          const Snapshot& snapshot) {
    // Locked first, because a statement that waited for the row would not count the batch that it waited for.
    auto tx = TRY(db.begin());
    const LogState locked = TRY(lockDesign(tx, designId));
    if (locked.snapshotSeq != start.snapshotSeq) return errOvertaken;
    // The batches just folded in stay until next time, for clients that are a little behind. The title stays
    // when there are later batches, since one of them may have changed it. `named` is as in `commitReplacement`.
    const int64_t switched =
        TRY(tx.exec(R"(
        WITH named AS (
            DELETE FROM snapshot_removals
            WHERE key = (SELECT key FROM snapshot_removals WHERE key = $4 FOR UPDATE SKIP LOCKED)
            RETURNING key),
        replaced AS (
            INSERT INTO snapshot_removals(key, design_id, due_at) SELECT $9, $1, now() + $10::interval FROM named
            ON CONFLICT (key) DO NOTHING),
        dropped AS (DELETE FROM design_ops WHERE design_id = $1 AND seq <= $2 AND EXISTS (SELECT FROM named))
        UPDATE designs
        SET snapshot_seq = $3, document_key = $4, title = CASE WHEN head_seq = $3 THEN $5 ELSE title END,
            width = $6, height = $7, page_count = $8,
            log_bytes = (SELECT coalesce(sum(octet_length(ops::text)), 0) FROM design_ops
                         WHERE design_id = $1 AND seq > $3)
        WHERE id = $1 AND EXISTS (SELECT FROM named))",
                    designId, start.snapshotSeq, seq, snapshot.key, titleOr(snapshot.view.title), snapshot.view.width,
                    snapshot.view.height, snapshot.view.pageCount, locked.documentKey, oldSnapshotDelay));
    if (switched == 0) return errAbandoned;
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

Result<Snapshot> storeSnapshot(const Context& ctx, const Server& server, const db::Execer& db,
                               std::string_view designId, int64_t seq, std::string_view document,
                               docops::DesignDocument view) {
    std::string key = fmt::format("designs/{}/document-{}-{}.json", designId, seq, encodeHex(randomBytes(4)));
    // Recorded before the object exists: if it is never named, because this server stops or the database fails,
    // the sweep removes it.
    TRY(db.exec("INSERT INTO snapshot_removals(key, design_id, due_at) VALUES ($1, $2, now() + $3::interval)", key,
                designId, oldSnapshotDelay));
    TRY(server.store.put(ctx, key, "application/json", document));
    return Snapshot{std::move(key), std::move(view)};
}

Result<LogState> lockDesign(const db::Transaction& tx, std::string_view designId) {
    return tx.one<LogState>("SELECT document_key, snapshot_seq, head_seq FROM designs WHERE id = $1 FOR NO KEY UPDATE",
                            designId);
}

Result<int64_t> commitReplacement(db::Transaction tx, std::string_view designId, const LogState& locked,
                                  const Snapshot& snapshot) {
    // A replacement takes a number of its own, so that a client that follows the log finds a gap and reloads.
    const int64_t head = locked.head + 1;
    // `named` holds a row only when the new snapshot is still there to be named: it claims the snapshot's
    // pending removal, unless a sweep that is removing it holds the row. The old snapshot's removal takes its
    // place, in the same transaction, so that no stop can forget it.
    const int64_t switched =
        TRY(tx.exec(R"(
        WITH named AS (
            DELETE FROM snapshot_removals
            WHERE key = (SELECT key FROM snapshot_removals WHERE key = $3 FOR UPDATE SKIP LOCKED)
            RETURNING key),
        replaced AS (
            INSERT INTO snapshot_removals(key, design_id, due_at) SELECT $8, $1, now() + $9::interval FROM named
            ON CONFLICT (key) DO NOTHING),
        dropped AS (DELETE FROM design_ops WHERE design_id = $1 AND EXISTS (SELECT FROM named))
        UPDATE designs
        SET head_seq = $2, snapshot_seq = $2, document_key = $3, log_bytes = 0, title = $4, width = $5, height = $6,
            page_count = $7, updated_at = now()
        WHERE id = $1 AND EXISTS (SELECT FROM named))",
                    designId, head, snapshot.key, titleOr(snapshot.view.title), snapshot.view.width,
                    snapshot.view.height, snapshot.view.pageCount, locked.documentKey, oldSnapshotDelay));
    if (switched == 0) return errAbandoned;
    TRY(tx.commit());
    return head;
}

Result<int64_t> replaceDocument(const Context& ctx, const Server& server, std::string_view designId,
                                std::string_view document, docops::DesignDocument view) {
    const db::Session db = server.db(ctx);
    const Snapshot snapshot = TRY(storeSnapshot(ctx, server, db, designId, 0, document, std::move(view)));
    auto head = replaceWith(db, designId, snapshot);
    if (!head) discardUnlessWritten(server, head.error(), {snapshot.key});
    return head;
}

Result<> compact(const Context& ctx, const Server& server, std::string_view designId) {
    const db::Session db = server.db(ctx);
    const auto start = TRY(db.maybe<LogState>(
        "SELECT document_key, snapshot_seq, head_seq FROM designs WHERE id = $1 AND deleted_at IS NULL", designId));
    if (!start || start->head == start->snapshotSeq) return {};
    const auto batches = TRY(batchesSince(db, designId, start->snapshotSeq, start->head));
    if (!batches) return {};

    const Snapshot snapshot = TRY(storeFolded(ctx, server, db, designId, *start, *batches));
    if (auto committed = commitCompaction(db, designId, *start, batches->head, snapshot); !committed) {
        discardUnlessWritten(server, committed.error(), {snapshot.key});
        return committed.failedWith(errOvertaken) ? Result<>() : committed;
    }
    return {};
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
