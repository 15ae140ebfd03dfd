#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

/// Gives the batch the design's next number and stores it, in one round trip.
Result<Appended> appendBatch(const db::Session& db, const NewBatch& batch);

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
