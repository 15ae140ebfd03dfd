#include "base/worker_pool.h"

#include <system_error>

#include "base/log.h"

namespace orvane {
namespace {

void runGuarded(WorkerPool::Job job) {
    try {
        job();
    } catch (...) {
        log::error("panic", {{"value", log::currentException()}});
    }
}

}  // namespace

void WorkerPool::submit(Job job) {
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    recruitAndUnlock(lock);
}

// Waking a thread costs more than many a job. So one is called at a time, and calls the next only if jobs are
// still waiting when it arrives: by then, threads that were running anyway have often taken them.
void WorkerPool::recruitAndUnlock(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<Sleeper> sleeper;
    if (!jobs_.empty() && !recruiting_) {
        if (!idle_.empty()) {
            sleeper = std::move(idle_.back());
            idle_.pop_back();
            sleeper->woken = recruiting_ = true;
        } else if (threads_.size() < maxThreads_) {
            startThread();
        }
    }
    lock.unlock();
    if (sleeper) sleeper->wake.notify_one();
}

void WorkerPool::startThread() {
    const auto thread = threads_.emplace(threads_.end());
    try {
        *thread = std::thread(&WorkerPool::work, this, thread);
        recruiting_ = true;
    } catch (const std::system_error& failure) {
        // The job stays in line for a thread that exists, or for the next one that can be started.
        threads_.erase(thread);
        log::warn("could not start a thread", {{"err", failure.what()}});
    }
}

bool WorkerPool::waitForJob(const std::shared_ptr<Sleeper>& sleeper, std::unique_lock<std::mutex>& lock) {
    while (jobs_.empty() && !stopping_) {
        idle_.push_back(sleeper);
        sleeper->wake.wait_for(lock, idleLimit_, [&] { return sleeper->woken || stopping_; });
        if (!std::exchange(sleeper->woken, false)) {
            std::erase(idle_, sleeper);
            break;
        }
        recruiting_ = false;
    }
    return !jobs_.empty();
}

void WorkerPool::work(std::list<std::thread>::iterator self) {
    const auto sleeper = std::make_shared<Sleeper>();
    std::unique_lock lock(mutex_);
    recruiting_ = false;
    while (waitForJob(sleeper, lock)) {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        recruitAndUnlock(lock);
        runGuarded(std::move(job));
        lock.lock();
    }
    std::thread previous = std::exchange(lastEnded_, std::move(*self));
    threads_.erase(self);
    allEnded_.notify_all();
    lock.unlock();
    if (previous.joinable()) previous.join();
}

void WorkerPool::stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (const auto& sleeper : idle_) sleeper->wake.notify_one();
    allEnded_.wait(lock, [this] { return threads_.empty(); });
    std::thread last = std::move(lastEnded_);
    lock.unlock();
    if (last.joinable()) last.join();
}

}  // namespace orvane
