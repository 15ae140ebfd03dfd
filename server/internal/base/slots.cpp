#include "base/slots.h"

namespace orvane {

void Slots::Release::operator()(Slots* slots) const {
    const std::lock_guard lock(slots->mutex_);
    if (slots->waiters_.empty()) {
        ++slots->free_;
        return;
    }
    slots->waiters_.front()->granted = true;
    slots->waiters_.front()->wake.notify_one();
    slots->waiters_.pop_front();
}

Result<Slots::Slot> Slots::acquire(const Context& ctx) {
    Waiter waiter;
    // Declared before the lock: its destructor waits for a running callback, which takes the lock.
    const std::stop_callback onCancel(ctx.stopToken(), [&] {
        const std::lock_guard lock(mutex_);
        waiter.wake.notify_one();
    });
    std::unique_lock lock(mutex_);
    if (free_ > 0) {
        --free_;
        return Slot(this);
    }
    const auto place = waiters_.insert(waiters_.end(), &waiter);
    waiter.wake.wait_until(lock, ctx.deadline(), [&] { return waiter.granted || ctx.done(); });
    if (waiter.granted) return Slot(this);
    waiters_.erase(place);
    return ctx.check().error();
}

Slots::Slot Slots::tryAcquire() {
    const std::lock_guard lock(mutex_);
    if (free_ == 0) return nullptr;
    --free_;
    return Slot(this);
}

}  // namespace orvane
