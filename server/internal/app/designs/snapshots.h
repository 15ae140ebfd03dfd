#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/core/server.h"
#include "docops/format.h"

/// A snapshot is never overwritten. A new one is stored under a key of its own and the design's row is then
/// switched to it, so whatever fails in between, the row names a document that exists.
namespace orvane::app {

/// A snapshot that is stored, and that no row names yet.
struct Snapshot {
    std::string key;
    docops::DesignDocument view;
};

/// Stores a whole document that has passed as `view`. `seq` only helps whoever reads the bucket's keys.
Result<Snapshot> storeSnapshot(const Context& ctx, const Server& server, std::string_view designId, int64_t seq,
                               std::string_view document, docops::DesignDocument view);

struct LogState {
    std::string documentKey;
    int64_t snapshotSeq = 0;
    int64_t head = 0;
};
BOOST_DESCRIBE_STRUCT(LogState, (), (documentKey, snapshotSeq, head))

/// Holds off every other writer of the design until the transaction ends.
Result<LogState> lockDesign(const db::Transaction& tx, std::string_view designId);

/// Makes `snapshot` the whole of the design, which `tx` holds as `locked`, drops its log and commits. Gives the
/// new head. After a failure the snapshot is the caller's to discard.
Result<int64_t> commitReplacement(const Server& server, db::Transaction tx, std::string_view designId,
                                  const LogState& locked, const Snapshot& snapshot);

/// Puts a whole document in the place of whatever the design holds, and gives the new head.
Result<int64_t> replaceDocument(const Context& ctx, const Server& server, std::string_view designId,
                                std::string_view document, docops::DesignDocument view);

/// Folds the design's log into a new snapshot while edits go on. Being overtaken by a save, a restore or
/// another server's compaction is no failure.
Result<> compact(const Context& ctx, const Server& server, std::string_view designId);

}  // namespace orvane::app
