#include "app/designs/appender.h"

#include <optional>

#include "base/encoding.h"
#include "base/handle.h"

namespace orvane::app {
namespace {

/// A burst of large batches goes as several statements, each of a size that the database takes in its stride.
constexpr size_t maxStatementBytes = 4 * MiB;

}  // namespace

struct Appender::Waiter {
    enum class State {
        queued,   ///< In line for a statement.
        leading,  ///< Runs the next statement.
        grouped,  ///< In a statement that another append runs.
        behind,   ///< Goes the single way after the batch of its design before it.
        alone,    ///< Goes the single way now.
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
    const auto myTurn = [&] { return self.state == leading || self.state == alone || self.state == done; };
    std::unique_lock lock(mutex_);
    if (alone_.contains(batch.designId)) {
        sendAlone(self);
    } else {
        line_.push_back(&self);
        promote();
    }
    // Bounded by the statement in flight or the batch before, which have limits of their own.
    self.woken.wait(lock, myTurn);
    if (self.state == leading) {
        const Group group = takeGroup(self);
        lock.unlock();
        if (auto outcome = lead(db, group)) return *std::move(outcome);
        lock.lock();
        self.woken.wait(lock, myTurn);
    }
    if (self.state == done) return *std::move(self.outcome);
    lock.unlock();
    return appendAlone(db, self);
}

size_t Appender::waiting() const {
    const std::lock_guard lock(mutex_);
    size_t count = line_.size();
    for (const auto& [design, queue] : alone_) count += queue.size() - 1;
    return count;
}

void Appender::promote() {
    for (auto waiter = line_.begin(); inFlight_ < maxStatements_ && waiter != line_.end();) {
        Waiter& next = **waiter;
        // One row is updated once in a statement, so a second batch of a design waits for the next.
        if (!inStatement_.insert(next.batch.designId).second) {
            ++waiter;
            continue;
        }
        waiter = line_.erase(waiter);
        ++inFlight_;
        next.state = Waiter::State::leading;
        next.woken.notify_one();
    }
}

Appender::Group Appender::takeGroup(Waiter& leader) {
    Group group{&leader};
    size_t bytes = leader.batch.ops.text.size();
    for (auto waiter = line_.begin(); waiter != line_.end() && group.size() < maxBatches_;) {
        const NewBatch& batch = (*waiter)->batch;
        if (bytes + batch.ops.text.size() > maxStatementBytes || inStatement_.contains(batch.designId)) {
            ++waiter;
            continue;
        }
        inStatement_.insert(batch.designId);
        bytes += batch.ops.text.size();
        (*waiter)->state = Waiter::State::grouped;
        group.push_back(*waiter);
        waiter = line_.erase(waiter);
    }
    return group;
}

std::optional<Result<Appended>> Appender::lead(const db::Session& db, const Group& group) {
    std::vector<std::optional<Result<Appended>>> outcomes(group.size());  ///< None to go the single way.
    {
        // On every way out, so that no follower waits for ever.
        const ScopeExit handOut([&] {
            const std::lock_guard lock(mutex_);
            --inFlight_;
            for (const Waiter* member : group) inStatement_.erase(member->batch.designId);
            for (size_t index = 0; index < group.size(); ++index) {
                Waiter& member = *group[index];
                if (!outcomes[index]) {
                    sendAlone(member);
                } else if (index > 0) {
                    member.outcome = std::move(outcomes[index]);
                    member.state = Waiter::State::done;
                    member.woken.notify_one();
                }
            }
            promote();
        });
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
    return std::move(outcomes[0]);
}

void Appender::sendAlone(Waiter& waiter) {
    const std::string_view designId = waiter.batch.designId;
    auto [entry, first] = alone_.try_emplace(std::string(designId));
    std::deque<Waiter*>& queue = entry->second;
    queue.push_back(&waiter);
    waiter.state = first ? Waiter::State::alone : Waiter::State::behind;
    waiter.woken.notify_one();
    if (!first) return;
    // The design's later batches that are still in line follow it, so that none overtakes it.
    for (auto later = line_.begin(); later != line_.end();) {
        if ((*later)->batch.designId != designId) {
            ++later;
            continue;
        }
        (*later)->state = Waiter::State::behind;
        queue.push_back(*later);
        later = line_.erase(later);
    }
}

Result<Appended> Appender::appendAlone(const db::Session& db, const Waiter& self) {
    const ScopeExit handOn([&] {
        const std::lock_guard lock(mutex_);
        const auto entry = alone_.find(self.batch.designId);
        entry->second.pop_front();
        if (entry->second.empty()) return void(alone_.erase(entry));
        Waiter& next = *entry->second.front();
        next.state = Waiter::State::alone;
        next.woken.notify_one();
    });
    return appendBatch(db, self.batch);
}

}  // namespace orvane::app
