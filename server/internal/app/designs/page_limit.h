#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/core/server.h"
#include "app/designs/op_log.h"
#include "docops/document.h"

namespace orvane::app {

/// Keeps batches from giving a design more pages than a stored document may have, so that its log can always be
/// folded into a snapshot. Of the document's limits, only the number of pages is beyond what `docops::parse` can
/// see in one op, and only a batch that adds pages can break it: such a batch is appended here, under the design's
/// row lock, once its effect on the pages at the head of the log is known. Other batches go as before.
///
/// The pages are counted from their ids, remembered for the designs that had pages added lately, and brought up
/// to the head from the log while the row is held. What a design holds after a given batch never changes (a whole
/// save takes a number of its own), so a count remembered for a batch stays true whichever process stored the
/// batches after it; when the log that follows it is gone, the count is taken afresh from the snapshot.
///
/// Safe from any thread. Outlives every append.
class PageLimit {
public:
    /// As `appendBatch`, for a batch whose `ops` add pages (`docops::addsPages`), from a person who may edit the
    /// design, whose row `design` was read lately. Refuses, in the words of `docops::validateDocument`, a batch that
    /// leaves the design more pages than a document may have and more than it found: a design whose log went past
    /// the limit on an earlier version can still lose pages, and be edited while it does.
    Result<Appended> append(const Context& ctx, const Server& server, std::string_view userId, const DesignRow& design,
                            const NewBatch& batch, std::span<const docops::Op> ops);

    /// Learns of a batch that was stored another way, so that the next `append` need not read it back.
    void appended(std::string_view designId, int64_t seq, std::span<const docops::Op> ops);

private:
    struct Tally {
        int64_t seq = 0;  ///< The design's pages just after this batch.
        docops::PageTally pages;
    };

    /// Reads the snapshot and the log, holding no connection.
    static Result<Tally> countAfresh(const Context& ctx, const Server& server, std::string_view userId,
                                     const DesignRow& design);
    std::optional<Tally> known(std::string_view designId) const;
    /// Keeps the later of two tallies.
    void remember(std::string_view designId, Tally tally);
    void forget(std::string_view designId);

    mutable std::mutex mutex_;
    std::map<std::string, Tally, std::less<>> tallies_;
};

}  // namespace orvane::app
