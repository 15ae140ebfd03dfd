#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "base/worker_pool.h"

namespace orvane {

/// Runs background tasks and timers. Safe from any thread.
///
/// A task owns what it captures, apart from services that outlive `stop`. It may block, and its context
/// is cancelled by `stop`; it adds a time limit of its own with `withTimeout`. What it throws is logged.
class Scheduler {
public:
    using Task = std::move_only_function<void(const Context&)>;

    Scheduler();
    ~Scheduler() { stop(); }

    void spawn(Task task);
    void after(Duration delay, Task task);
    /// First runs `pause` from now, then `pause` after each run has ended.
    void every(Duration pause, Task task) { repeat(pause, pause, std::move(task)); }
    /// Like `every`, with the first run after `firstDelay`.
    void repeat(Duration firstDelay, Duration pause, Task task);

    /// Drops the timers, cancels running tasks and waits for them. Later tasks are dropped.
    void stop();

private:
    void runTimers();

    std::stop_source stop_;
    WorkerPool workers_{256};
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::multimap<Instant, Task> timers_;
    std::thread timerThread_;
};

}  // namespace orvane
