#include "app/designs/appender.h"

#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/encoding.h"
#include "base/handle.h"

namespace orvane::app {
namespace {

/// A burst of large batches goes as several statements, each of a size that the database takes in its stride.
constexpr size_t maxStatementBytes = 4 * MiB;

}  // namespace

struct Appender::Waiter {
    enum class State {
        queued,   ///< In line.
        leading,  ///< Runs the next statement.
        grouped,  ///< In a statement that another append runs.
        alone,    ///< That statement failed: goes the single way.
        done,     ///< `outcome` is final.
    };

    explicit Waiter(const NewBatch& waiting) : batch(waiting) {}

    const NewBatch& batch;
    State state = State::queued;
    std::optional<Result<Appended>> outcome;
    std::condition_variable woken;
};

Appender::Appender(size_t maxStatements, size_t maxBatches) : maxStatements_(maxStatements), maxBatches_(maxBatches) {
    INVARIANT(maxStatements_ > 0 && maxBatches_ > 0);
}

Result<Appended> Appender::append(const db::Session& db, const NewBatch& batch) {
    using enum Waiter::State;
    Waiter self(batch);
    Group group;
    {
        std::unique_lock lock(mutex_);
        line_.push_back(&self);
        promote();
        // Bounded by the statement in flight, which has a limit of its own.
        self.woken.wait(lock, [&] { return self.state != queued && self.state != grouped; });
        if (self.state == leading) group = takeGroup(self);
    }
    // Nobody changes the state any more.
    switch (self.state) {
        case leading: return lead(db, group);
        case alone: return appendBatch(db, batch);
        default: return *std::move(self.outcome);
    }
}

size_t Appender::waiting() const {
    const std::lock_guard lock(mutex_);
    return line_.size();
}

void Appender::promote() {
    while (inFlight_ < maxStatements_ && !line_.empty()) {
        Waiter& next = *line_.front();
        line_.pop_front();
        ++inFlight_;
        next.state = Waiter::State::leading;
        next.woken.notify_one();
    }
}

Appender::Group Appender::takeGroup(Waiter& leader) {
    Group group{&leader};
    std::unordered_set<std::string_view> designs{leader.batch.designId};
    size_t bytes = leader.batch.ops.text.size();
    for (auto waiter = line_.begin(); waiter != line_.end() && group.size() < maxBatches_;) {
        const NewBatch& batch = (*waiter)->batch;
        // One row is updated once in a statement, so a second batch of a design waits for the next.
        if (bytes + batch.ops.text.size() > maxStatementBytes || !designs.insert(batch.designId).second) {
            ++waiter;
            continue;
        }
        bytes += batch.ops.text.size();
        (*waiter)->state = Waiter::State::grouped;
        group.push_back(*waiter);
        waiter = line_.erase(waiter);
    }
    return group;
}

Result<Appended> Appender::lead(const db::Session& db, const Group& group) {
    std::vector<std::optional<Result<Appended>>> outcomes(group.size());  ///< None to go the single way.
    {
        // On every way out, so that no follower waits for ever.
        const ScopeExit handOut([&] {
            const std::lock_guard lock(mutex_);
            --inFlight_;
            promote();
            for (size_t index = 1; index < group.size(); ++index) {
                Waiter& member = *group[index];
                member.outcome = std::move(outcomes[index]);
                member.state = member.outcome ? Waiter::State::done : Waiter::State::alone;
                member.woken.notify_one();
            }
        });
        if (group.size() == 1) {
            outcomes[0] = appendBatch(db, group[0]->batch);
        } else {
            std::vector<const NewBatch*> batches;
            batches.reserve(group.size());
            for (const Waiter* member : group) batches.push_back(&member->batch);
            const auto merged = appendNewBatches(db, batches);
            const bool unknown = merged.failedWith(db::errOutcomeUnknown);
            for (size_t index = 0; index < group.size(); ++index) {
                if (merged && (*merged)[index]) outcomes[index] = *(*merged)[index];
                if (unknown) outcomes[index] = merged.error();
            }
        }
    }
    if (outcomes[0]) return *std::move(outcomes[0]);
    return appendBatch(db, group[0]->batch);
}

}  // namespace orvane::app
