#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/designs/op_log.h"

namespace orvane::app {

/// Stores batches as `appendBatch` does, but merges appends to different designs that arrive while the database
/// is busy into one statement (`appendNewBatches`). Each commit waits for the database to flush its log, and one
/// flush then covers several edits.
///
/// At most `maxStatements` appending statements are in flight at once, and none of them waits for a design's row.
/// An append that finds room goes at once, so a lone edit waits for nobody. Otherwise it waits, holding no
/// connection, until a statement ends; then the first in line whose design is in no statement leads the next one,
/// and takes with it every waiter whose design is in no statement yet, up to `maxBatches`.
///
/// A batch that a statement passes over, because another transaction holds its design (a restore may hold one
/// for seconds) or it has no row, goes the single way: it waits for the row on a connection of its own, outside
/// the statements, and the later batches of its design wait behind it, holding no connection, until the last of
/// them is in. So the batches of one design are stored in the order in which they came, and one held design holds
/// up no other. When a merged statement fails, each of its batches goes the single way too (a repeat is the usual
/// cause, and rare), except that a failure whose outcome is unknown is reported to every batch in the statement.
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

    /// How many appends are waiting for their turn: for a statement, or behind a batch of their design.
    size_t waiting() const;

private:
    struct Waiter;
    using Group = std::vector<Waiter*>;

    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };

    /// Promotes the first in line whose design is in no statement, while there is room. Under the lock.
    void promote();
    /// The leader and the waiters that can go with it. Under the lock.
    Group takeGroup(Waiter& leader);
    /// Runs the group's statement, and hands out what became of it. Gives the leader's own outcome, or none when
    /// it goes the single way.
    std::optional<Result<Appended>> lead(const db::Session& db, const Group& group);
    /// Sends the append the single way, behind the batches of its design that went before. Under the lock.
    void sendAlone(Waiter& waiter);
    /// Stores the batch the single way, first of its design, and then gives the next of its design its turn.
    Result<Appended> appendAlone(const db::Session& db, const Waiter& self);

    const size_t maxStatements_;
    const size_t maxBatches_;

    mutable std::mutex mutex_;
    std::deque<Waiter*> line_;  ///< Appends waiting for a statement, on their own threads' stacks.
    size_t inFlight_ = 0;       ///< Statements running, and leaders promoted to run one.
    /// The designs of the batches in those statements, each in one at most.
    std::unordered_set<std::string_view, TextHash, std::equal_to<>> inStatement_;
    /// Designs whose batches go the single way, each in order: the first is in the database, the others wait.
    std::unordered_map<std::string, std::deque<Waiter*>, TextHash, std::equal_to<>> alone_;
};

}  // namespace orvane::app
