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

/// How long a reader that holds the old row can still fetch a replaced snapshot.
constexpr Duration oldSnapshotDelay = 120s;
constexpr Duration removalLimit = 30s;

constexpr ErrorKind errOvertaken{"the snapshot was replaced meanwhile"};

void removeLater(const Server& server, std::string key) {
    server.scheduler.after(oldSnapshotDelay, [&server, key = std::move(key)](const Context& ctx) {
        if (const auto removed = server.store.remove(ctx.withTimeout(removalLimit), {key}); !removed) {
            log::warn("remove old snapshot", {{"key", key}, {"err", removed.error()}});
        }
    });
}

Result<int64_t> replaceWith(const db::Session& db, const Server& server, std::string_view designId,
                            const Snapshot& snapshot) {
    auto tx = TRY(db.begin());
    const LogState locked = TRY(lockDesign(tx, designId));
    return commitReplacement(server, std::move(tx), designId, locked, snapshot);
}

Result<Snapshot> storeFolded(const Context& ctx, const Server& server, std::string_view designId, const LogState& start,
                             const BatchList& batches) {
    const storage::Object previous = TRY(server.store.get(ctx, start.documentKey));
    docops::Document folded = TRY(docops::replay(previous.bytes, batches.json));
    folded.setField("updatedAt", server.clock.now());
    const std::string document = folded.marshal();
    auto view = TRY(docops::validateDocument(document).wrap("compacted document is not valid"));
    return storeSnapshot(ctx, server, designId, batches.head, document, std::move(view));
}

/// Switches the row from the snapshot of `start` to one that holds every batch up to `seq`.
Result<> commitCompaction(const db::Session& db, std::string_view designId, const LogState& start, int64_t seq,
                          const Snapshot& snapshot) {
    // Locked first, because a statement that waited for the row would not count the batch that it waited for.
    auto tx = TRY(db.begin());
    if (TRY(lockDesign(tx, designId)).snapshotSeq != start.snapshotSeq) return errOvertaken;
    // The batches just folded in stay until next time, for clients that are a little behind. The title stays
    // when there are later batches, since one of them may have changed it.
    TRY(tx.exec(R"(
        WITH dropped AS (DELETE FROM design_ops WHERE design_id = $1 AND seq <= $2)
        UPDATE designs
        SET snapshot_seq = $3, document_key = $4, title = CASE WHEN head_seq = $3 THEN $5 ELSE title END,
            width = $6, height = $7, page_count = $8,
            log_bytes = (SELECT coalesce(sum(octet_length(ops::text)), 0) FROM design_ops
                         WHERE design_id = $1 AND seq > $3)
        WHERE id = $1)",
                designId, start.snapshotSeq, seq, snapshot.key, titleOr(snapshot.view.title), snapshot.view.width,
                snapshot.view.height, snapshot.view.pageCount));
    return tx.commit();
}

}  // namespace

Result<Snapshot> storeSnapshot(const Context& ctx, const Server& server, std::string_view designId, int64_t seq,
                               std::string_view document, docops::DesignDocument view) {
    std::string key = fmt::format("designs/{}/document-{}-{}.json", designId, seq, encodeHex(randomBytes(4)));
    TRY(server.store.put(ctx, key, "application/json", document));
    return Snapshot{std::move(key), std::move(view)};
}

Result<LogState> lockDesign(const db::Transaction& tx, std::string_view designId) {
    return tx.one<LogState>("SELECT document_key, snapshot_seq, head_seq FROM designs WHERE id = $1 FOR NO KEY UPDATE",
                            designId);
}

Result<int64_t> commitReplacement(const Server& server, db::Transaction tx, std::string_view designId,
                                  const LogState& locked, const Snapshot& snapshot) {
    // A replacement takes a number of its own, so that a client that follows the log finds a gap and reloads.
    const int64_t head = locked.head + 1;
    TRY(tx.exec(R"(
        WITH dropped AS (DELETE FROM design_ops WHERE design_id = $1)
        UPDATE designs
        SET head_seq = $2, snapshot_seq = $2, document_key = $3, log_bytes = 0, title = $4, width = $5, height = $6,
            page_count = $7, updated_at = now()
        WHERE id = $1)",
                designId, head, snapshot.key, titleOr(snapshot.view.title), snapshot.view.width, snapshot.view.height,
                snapshot.view.pageCount));
    TRY(tx.commit());
    removeLater(server, locked.documentKey);
    return head;
}

Result<int64_t> replaceDocument(const Context& ctx, const Server& server, std::string_view designId,
                                std::string_view document, docops::DesignDocument view) {
    const Snapshot snapshot = TRY(storeSnapshot(ctx, server, designId, 0, document, std::move(view)));
    auto head = replaceWith(server.db(ctx), server, designId, snapshot);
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

    const Snapshot snapshot = TRY(storeFolded(ctx, server, designId, *start, *batches));
    if (auto committed = commitCompaction(db, designId, *start, batches->head, snapshot); !committed) {
        discardUnlessWritten(server, committed.error(), {snapshot.key});
        return committed.failedWith(errOvertaken) ? Result<>() : committed;
    }
    removeLater(server, start->documentKey);
    return {};
}

}  // namespace orvane::app
