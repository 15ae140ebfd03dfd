#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace orvane {

/// Threads for blocking work. A job that finds no idle thread gets a new one, up to `maxThreads`, and
/// only then waits in line; threads that stay idle end. Safe from any thread.
class WorkerPool {
public:
    using Job = std::move_only_function<void()>;

    explicit WorkerPool(size_t maxThreads, Duration idleLimit = 10s) : maxThreads_(maxThreads), idleLimit_(idleLimit) {}
    ~WorkerPool() { stop(); }

    /// What a job throws is logged. After `stop` the job is dropped.
    void submit(Job job);

    /// Runs what was submitted to its end, then ends every thread. Not from a job.
    void stop();

private:
    /// Shared, so that it can be notified after the lock is released.
    struct Sleeper {
        std::condition_variable wake;
        bool woken = false;
    };

    void recruitAndUnlock(std::unique_lock<std::mutex>& lock);
    void startThread();
    void work(std::list<std::thread>::iterator self);
    bool waitForJob(const std::shared_ptr<Sleeper>& sleeper, std::unique_lock<std::mutex>& lock);

    const size_t maxThreads_;
    const Duration idleLimit_;

    std::mutex mutex_;
    std::deque<Job> jobs_;
    std::list<std::thread> threads_;
    std::vector<std::shared_ptr<Sleeper>> idle_;  ///< A stack: reusing the warmest thread lets the others time out.
    bool recruiting_ = false;  ///< A thread has been woken or started, and has yet to look for a job.
    std::thread lastEnded_;    ///< Each ending thread joins the one that ended before it.
    std::condition_variable allEnded_;
    bool stopping_ = false;
};

}  // namespace orvane
