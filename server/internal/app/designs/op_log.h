#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/designs/access.h"

/// A design is a snapshot in the object store plus the batches of ops logged after it, numbered without gaps.
/// Writers take turns at the design's row; readers take no lock, and start again when the log has moved on.
namespace orvane::app {

struct NewBatch {
    std::string_view designId, userId, clientId, batchId;
    json::Slice ops;
    std::optional<std::string> title;     ///< Becomes the design's listed title.
    std::optional<json::Slice> comments;  ///< Becomes a comment event, which exists exactly when the batch does.
};

struct Appended {
    int64_t seq = 0;
    int64_t snapshotSeq = 0;  ///< This and `logBytes`, the size of the batches after it, are 0 for a repeat.
    int64_t logBytes = 0;
    bool isRepeat = false;  ///< The batch was stored before, as `seq`, and nothing has changed.
};

/// Gives the batch the design's next number and stores it, with a receipt of the number that it got, in one round
/// trip. Waits for the design's row. A batch sent again gets its first number back for as long as its receipt is
/// kept (see `forgetOldReceipts`), whatever compactions, saves and restores came between.
Result<Appended> appendBatch(const db::Session& db, const NewBatch& batch);

/// The number that the batch was stored under, if it was stored before.
Result<std::optional<int64_t>> storedSeq(const db::Execer& db, const NewBatch& batch);

/// As `appendBatch`, for a batch that `storedSeq` has not found, in a transaction that holds the design's row.
Result<Appended> insertBatch(const db::Execer& db, const NewBatch& batch);

/// Stores batches of different designs as `appendBatch` would, in one statement and one commit, so that one flush
/// of the database's log covers them all. It waits for no row: a design that another transaction holds (a
/// restore may hold one for seconds) holds up none of the others, and no two such statements can deadlock. Gives
/// an outcome for each batch, in the order given, and none for a batch whose design has no row or was held. Fails as a
/// whole, having stored nothing, when any of them cannot be stored as a new batch (a repeat breaks the unique index);
/// `db::errOutcomeUnknown` then means that all of them may be stored. The caller must not give two batches of one
/// design.
Result<std::vector<std::optional<Appended>>> appendNewBatches(const db::Session& db,
                                                              std::span<const NewBatch* const> batches);

/// Forgets the receipts of batches older than a week, a bounded step at a time, so that a batch sent again after
/// that is stored again. Gives how many went.
Result<int64_t> forgetOldReceipts(const db::Session& db);

struct BatchList {
    std::string json;  ///< [{"seq", "clientId", "batchId", "ops"}, …], with the ops as they were sent.
    int64_t head = 0;  ///< The last batch in it; when it is empty, the number that it follows.
    bool empty() const { return json == "[]"; }
};

/// Every batch after `since`; none unless they follow on from it without a gap, at least as far as `head`.
Result<std::optional<BatchList>> batchesSince(const db::Execer& db, std::string_view designId, int64_t since,
                                              int64_t head);

struct StoredDesign {
    DesignRow design;  ///< The row that the snapshot belongs to.
    std::string snapshot;
    BatchList batches;
};

/// The design as it is now, starting from a row that the person's access check has just read.
Result<StoredDesign> readDesign(const Context& ctx, const storage::Store& store, const db::Execer& db,
                                std::string_view userId, DesignRow design);

}  // namespace orvane::app
