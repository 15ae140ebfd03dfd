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
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    if (!idle_.empty()) {
        idle_.back()->woken = true;
        idle_.back()->wake.notify_one();
        idle_.pop_back();
    } else if (workers_.size() < maxThreads_) {
        startWorker();
    }
}

void WorkerPool::startWorker() {
    const auto worker = workers_.emplace(workers_.end());
    try {
        worker->thread = std::thread(&WorkerPool::work, this, worker);
    } catch (const std::system_error& failure) {
        // The job stays in line for a thread that exists, or for the next one that can be started.
        workers_.erase(worker);
        log::warn("could not start a thread", {{"err", failure.what()}});
    }
}

bool WorkerPool::waitForJob(Worker& worker, std::unique_lock<std::mutex>& lock) {
    while (jobs_.empty() && !stopping_) {
        worker.woken = false;
        idle_.push_back(&worker);
        worker.wake.wait_for(lock, idleLimit_, [&] { return worker.woken || stopping_; });
        if (!worker.woken) {
            std::erase(idle_, &worker);
            break;
        }
    }
    return !jobs_.empty();
}

void WorkerPool::work(std::list<Worker>::iterator self) {
    std::unique_lock lock(mutex_);
    while (waitForJob(*self, lock)) {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        runGuarded(std::move(job));
        lock.lock();
    }
    std::thread previous = std::exchange(lastEnded_, std::move(self->thread));
    workers_.erase(self);
    allEnded_.notify_all();
    lock.unlock();
    if (previous.joinable()) previous.join();
}

void WorkerPool::stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (Worker* worker : idle_) worker->wake.notify_one();
    allEnded_.wait(lock, [this] { return workers_.empty(); });
    std::thread last = std::move(lastEnded_);
    lock.unlock();
    if (last.joinable()) last.join();
}

}  // namespace orvane
