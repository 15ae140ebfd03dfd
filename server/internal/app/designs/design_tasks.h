#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>

#include "base/scheduler.h"

namespace orvane::app {

/// One kind of background work on designs: at most one task for each design, and only a few running at once,
/// so that a thousand designs falling due together take neither the memory nor the connections that edits
/// need. Waiting costs no thread. Safe from any thread; outlives the scheduler's tasks.
class DesignTasks {
public:
    using Task = std::move_only_function<Result<>(const Context&)>;

    /// A task that fails is logged under `name`.
    DesignTasks(Scheduler& scheduler, std::string name, size_t maxRunning)
        : scheduler_(scheduler), name_(std::move(name)), maxRunning_(maxRunning) {}

    /// Drops the task when the design has one already, waiting or running. It gets a minute from its start.
    void submit(const std::string& designId, Task task);

private:
    struct Job {
        std::string designId;
        Task task;
    };

    void start(Job job);
    void finish(const std::string& designId);

    Scheduler& scheduler_;
    const std::string name_;
    const size_t maxRunning_;

    std::mutex mutex_;
    std::unordered_set<std::string> busy_;  ///< The designs of the running and the waiting jobs.
    std::deque<Job> waiting_;
};

}  // namespace orvane::app
