#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/scheduler.h"

namespace orvane::app {

/// How long a design's task waits after failing before it runs again by itself: `first` after one failure,
/// twice as long after each further one, never more than `longest`. A success starts over.
struct Backoff {
    Duration first;
    Duration longest;
};

/// One kind of background work on designs: at most one task for each design, and only a few running at once,
/// so that a thousand designs falling due together take neither the memory nor the connections that edits
/// need. Waiting costs no thread. Safe from any thread; outlives the scheduler's tasks.
class DesignTasks {
public:
    using Task = std::move_only_function<Result<>(const Context&)>;

    /// A task that fails is logged under `name`. With a `backoff`, it is then run again until it succeeds, and
    /// the design takes no other task meanwhile; without one, it is dropped.
    DesignTasks(Scheduler& scheduler, std::string name, size_t maxRunning, std::optional<Backoff> backoff = {})
        : scheduler_(scheduler), name_(std::move(name)), maxRunning_(maxRunning), backoff_(backoff) {}

    /// Drops the task when the design has one already, waiting, running or waiting to run again. It gets a
    /// minute from each start.
    void submit(const std::string& designId, Task task);

private:
    struct Job {
        std::string designId;
        Task task;
    };

    /// Runs the job now, or after the running ones, keeping its design busy.
    void enqueue(std::unique_lock<std::mutex> lock, Job job);
    void start(Job job);
    /// Notes how a run ended, and gives how long to wait before running it again, if it is to be.
    std::optional<Duration> settle(const std::string& designId, const Result<>& outcome);
    void finish(const std::string& designId, bool again);

    Scheduler& scheduler_;
    const std::string name_;
    const size_t maxRunning_;
    const std::optional<Backoff> backoff_;

    std::mutex mutex_;
    std::unordered_set<std::string> busy_;  ///< The designs of the running, the waiting and the failed jobs.
    std::deque<Job> waiting_;
    size_t running_ = 0;
    std::unordered_map<std::string, Duration> failing_;  ///< The last wait of each design whose last run failed.
};

}  // namespace orvane::app
