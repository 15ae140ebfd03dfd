/*
 * Runs background jobs for designs through a scheduler, up to `maxRunning_` at a time, and repeats
 * failed ones after a growing wait. A submitted job starts or joins a queue, and a run that ends
 * gives its slot to the head of that queue. A failed job with a backoff goes through the same
 * queue again once its wait is over. One mutex guards the shared state, and is released before a
 * job is spawned or a failure logged.
 */
#include "app/designs/design_tasks.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/handle.h"
#include "base/log.h"

namespace orvane::app {
namespace {

constexpr Duration taskLimit = 60s;

std::string written(Duration wait) {
    using std::chrono::duration_cast;
    if (wait < 1s) return fmt::format("{}ms", duration_cast<std::chrono::milliseconds>(wait).count());
    return fmt::format("{}s", duration_cast<std::chrono::seconds>(wait).count());
}

}  // namespace

void DesignTasks::submit(const std::string& designId, Task task) {
    std::unique_lock lock(mutex_);
    if (!busy_.insert(designId).second) return;
    enqueue(std::move(lock), {designId, std::move(task)});
}

void DesignTasks::enqueue(std::unique_lock<std::mutex> lock, Job job) {
    if (running_ >= maxRunning_) return waiting_.push_back(std::move(job));
    ++running_;
    lock.unlock();
    start(std::move(job));
}

void DesignTasks::start(Job job) {
    scheduler_.spawn([this, job = std::move(job)](const Context& ctx) mutable {
        std::optional<Duration> retry;
        {
            // Frees the slot before the retry is scheduled, so a waiting job holds none. It must
            // also run before `job` is moved into the retry below.
            const ScopeExit makeWay([&] { finish(job.designId, retry.has_value()); });
            const Result<> outcome = job.task(ctx.withTimeout(taskLimit));
            // When the scheduler's own context has ended, the outcome is neither logged nor
            // retried.
            if (!ctx.done()) retry = settle(job.designId, outcome);
        }
        if (!retry) return;
        scheduler_.after(*retry, [this, job = std::move(job)](const Context&) mutable {
            enqueue(std::unique_lock(mutex_), std::move(job));
        });
    });
}

std::optional<Duration> DesignTasks::settle(const std::string& designId, const Result<>& outcome) {
    std::unique_lock lock(mutex_);
    if (outcome) {
        failing_.erase(designId);
        return std::nullopt;
    }
    if (!backoff_) {
        lock.unlock();
        log::warn(name_, {{"design", designId}, {"err", outcome.error()}});
        return std::nullopt;
    }
    const auto last = failing_.find(designId);
    // With `first` 2s and `longest` 10s, failures in a row wait 2s, 4s, 8s, 10s, 10s.
    const Duration wait = last == failing_.end() ? backoff_->first : std::min(last->second * 2, backoff_->longest);
    failing_[designId] = wait;
    lock.unlock();
    log::warn(name_, {{"design", designId}, {"err", outcome.error()}, {"retry", written(wait)}});
    return wait;
}

void DesignTasks::finish(const std::string& designId, bool again) {
    std::unique_lock lock(mutex_);
    --running_;
    if (!again) busy_.erase(designId);
    if (waiting_.empty()) return;
    Job next = std::move(waiting_.front());
    waiting_.pop_front();
    // `running_` was lowered under this same lock, so `next` starts at once.
    enqueue(std::move(lock), std::move(next));
}

}  // namespace orvane::app
