#include "base/scheduler.h"

#include "base/handle.h"

namespace orvane {

using std::chrono::steady_clock;

Scheduler::Scheduler() : timerThread_(&Scheduler::runTimers, this) {}

void Scheduler::spawn(Task task) {
    workers_.submit([task = std::move(task), ctx = Context(stop_.get_token())]() mutable {
        if (!ctx.done()) task(ctx);
    });
}

void Scheduler::after(Duration delay, Task task) {
    const std::lock_guard lock(mutex_);
    if (stop_.stop_requested()) return;
    const auto timer = timers_.emplace(steady_clock::now() + delay, std::move(task));
    if (timer == timers_.begin()) changed_.notify_one();
}

void Scheduler::repeat(Duration firstDelay, Duration pause, Task task) {
    after(firstDelay, [this, pause, task = std::move(task)](const Context& ctx) mutable {
        const ScopeExit again([&] { every(pause, std::move(task)); });
        task(ctx);
    });
}

void Scheduler::runTimers() {
    const auto nextDue = [this] { return timers_.empty() ? Instant::max() : timers_.begin()->first; };
    std::unique_lock lock(mutex_);
    while (!stop_.stop_requested()) {
        const Instant due = nextDue();
        if (due <= steady_clock::now()) {
            spawn(std::move(timers_.extract(timers_.begin()).mapped()));
        } else {
            changed_.wait_until(lock, stop_.get_token(), due, [&] { return nextDue() < due; });
        }
    }
    timers_.clear();
}

void Scheduler::stop() {
    stop_.request_stop();
    if (timerThread_.joinable()) timerThread_.join();
    workers_.stop();
}

}  // namespace orvane
