#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "app/designs/op_log.h"

namespace orvane::app {

/// Stores batches as `appendBatch` does, but merges appends to different designs that arrive while the database
/// is busy into one statement (`appendNewBatches`). Each commit waits for the database to flush its log, and one
/// flush then covers several edits.
///
/// At most `maxStatements` appending statements are in flight at once. An append that finds room goes at once,
/// so a lone edit waits for nobody. Otherwise it waits, holding no connection, until a statement ends; then the
/// first in line leads the next statement, and takes with it every waiter whose design is not in it yet, up to
/// `maxBatches`. When a merged statement fails, each of its batches is tried again the single way, on its own
/// thread (a repeat is the usual cause, and rare), except that a failure whose outcome is unknown is reported to
/// every batch in the statement. A batch whose design another transaction holds goes the single way too, so that
/// it waits for that design on a connection of its own.
///
/// Safe from any thread. A statement runs on the session of the append that leads it: every session given must
/// be of the same pool, and have a limit of its own, since its followers wait as long as it runs. The caller holds
/// no connection. Outlives every append.
class Appender {
public:
    explicit Appender(size_t maxStatements, size_t maxBatches = 64);
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    /// As `appendBatch`.
    Result<Appended> append(const db::Session& db, const NewBatch& batch);

    /// How many appends are waiting for a statement to go in.
    size_t waiting() const;

private:
    struct Waiter;
    using Group = std::vector<Waiter*>;

    /// Promotes the first in line while there is room. Under the lock.
    void promote();
    /// The leader and the waiters that can go with it. Under the lock.
    Group takeGroup(Waiter& leader);
    /// Runs the group's statement, and hands out what became of it. Gives the leader's own outcome.
    Result<Appended> lead(const db::Session& db, const Group& group);

    const size_t maxStatements_;
    const size_t maxBatches_;

    mutable std::mutex mutex_;
    std::deque<Waiter*> line_;  ///< Appends waiting, on their own threads' stacks.
    size_t inFlight_ = 0;       ///< Statements running, and leaders promoted to run one.
};

}  // namespace orvane::app
