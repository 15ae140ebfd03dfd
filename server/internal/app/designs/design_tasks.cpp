#include "app/designs/design_tasks.h"

#include "base/handle.h"
#include "base/log.h"

namespace orvane::app {
namespace {

constexpr Duration taskLimit = 60s;

}  // namespace

void DesignTasks::submit(const std::string& designId, Task task) {
    std::unique_lock lock(mutex_);
    if (!busy_.insert(designId).second) return;
    if (busy_.size() > maxRunning_) return waiting_.push_back({designId, std::move(task)});
    lock.unlock();
    start({designId, std::move(task)});
}

void DesignTasks::start(Job job) {
    scheduler_.spawn([this, job = std::move(job)](const Context& ctx) mutable {
        const ScopeExit makeWay([&] { finish(job.designId); });
        if (const auto outcome = job.task(ctx.withTimeout(taskLimit)); !outcome && !ctx.done()) {
            log::warn(name_, {{"design", job.designId}, {"err", outcome.error()}});
        }
    });
}

void DesignTasks::finish(const std::string& designId) {
    std::unique_lock lock(mutex_);
    busy_.erase(designId);
    if (waiting_.empty()) return;
    Job next = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    start(std::move(next));
}

}  // namespace orvane::app
