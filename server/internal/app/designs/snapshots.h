#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/core/server.h"
#include "docops/format.h"

/// A snapshot is never overwritten. A new one is stored under a key of its own and the design's row is then
/// switched to it, so whatever fails in between, the row names a document that exists. Every snapshot that no
/// row is to name, the one replaced and the one stored for a switch that never happens, has a row in
/// `snapshot_removals` that a sweep acts on once it is due.
namespace orvane::app {

/// A snapshot that is stored, and that no row names yet.
struct Snapshot {
    std::string key;
    docops::DesignDocument view;
};

/// A key for a new snapshot of the design, which is removed in two minutes unless a switch names it first. The
/// removal is recorded and committed before anything is stored under the key, by a statement of its own, so that no
/// later failure undoes it, not even this server's stop while it holds the design. `seq` only helps whoever reads
/// the bucket's keys.
Result<std::string> newSnapshotKey(const db::Session& db, std::string_view designId, int64_t seq);

/// Stores a whole document that has passed as `view` under a key from `newSnapshotKey`.
Result<Snapshot> storeSnapshot(const Context& ctx, const Server& server, std::string key, std::string_view document,
                               docops::DesignDocument view);

struct LogState {
    std::string documentKey;
    int64_t snapshotSeq = 0;
    int64_t head = 0;
    int64_t logBytes = 0;  ///< Of the batches after the snapshot.
};
BOOST_DESCRIBE_STRUCT(LogState, (), (documentKey, snapshotSeq, head, logBytes))

/// Whether a log of `batches` after the snapshot, of `bytes` in all, is to be folded.
bool foldIsDue(int64_t batches, int64_t bytes);

/// Holds off every other writer of the design until the transaction ends.
Result<LogState> lockDesign(const db::Transaction& tx, std::string_view designId);

/// Makes `snapshot` the whole of the design, which `tx` holds as `locked`, drops its log and commits. Gives the
/// new head. The replaced snapshot is removed two minutes later. After a failure the snapshot is the caller's to
/// discard; it fails too when the snapshot's time to be named has run out.
Result<int64_t> commitReplacement(db::Transaction tx, std::string_view designId, const LogState& locked,
                                  const Snapshot& snapshot);

/// Where a write whose commit went out unanswered looks for its traces: a connection of its own, for at most 5 s,
/// since the caller's context may be what ended.
inline db::Session outcomeLookup(const Server& server) { return server.db(Context::detached(5s)); }

/// After a replacement whose commit went out unanswered (`unknown` is `db::errOutcomeUnknown`): the head that it
/// gave when the design names `snapshotKey`, or else `unknown`, since that commit may still be on its way.
Result<int64_t> replacementOutcome(const Server& server, std::string_view designId, std::string_view snapshotKey,
                                   const Error& unknown);

/// Puts a whole document in the place of whatever the design holds, and gives the new head. Its outcome is
/// `db::errOutcomeUnknown` only when it cannot be learnt.
Result<int64_t> replaceDocument(const Context& ctx, const Server& server, std::string_view designId,
                                std::string_view document, docops::DesignDocument view);

/// Folds the design's log into a new snapshot while edits go on, when the fold is still due. One server at a time
/// folds a design: while another has claimed it, this does nothing. Being overtaken by a save or a restore is no
/// failure. The claim lasts until `ctx` ends at most, so that it lapses soon after a server that stops.
Result<> compact(const Context& ctx, const Server& server, std::string_view designId);

/// What the compactions of this process have come to since it started. A fold that is thrown away cost as much as
/// one that is committed.
struct FoldFigures {
    int64_t foldsCommitted = 0;
    int64_t foldsThrownAway = 0;    ///< Stored, and then overtaken by a save or a restore, or not switched to.
    int64_t foldsLeftToOthers = 0;  ///< Not begun, since another server was folding the design.
};
BOOST_DESCRIBE_STRUCT(FoldFigures, (), (foldsCommitted, foldsThrownAway, foldsLeftToOthers))

FoldFigures foldFigures();

/// Removes the snapshots whose removal has fallen due, at once and then every ten seconds, in the background. Any
/// number of servers may do so at once. A removal that fails is tried again at the next round.
void removeSnapshotsWhenDue(const Server& server);

}  // namespace orvane::app
