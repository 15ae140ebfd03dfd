#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

#include "base/context.h"

namespace orvane {

/// Bounds how many callers do something at once, serving those who wait in order of arrival.
/// Safe from any thread; outlives its slots.
class Slots {
    struct Release {
        void operator()(Slots* slots) const;
    };

public:
    /// Given back when it is destroyed.
    using Slot = std::unique_ptr<Slots, Release>;

    explicit Slots(size_t count) : free_(count) {}

    /// Waits for a slot, or fails when the context ends first.
    Result<Slot> acquire(const Context& ctx);
    /// Null when every slot is taken.
    Slot tryAcquire();

private:
    struct Waiter {
        std::condition_variable wake;
        bool granted = false;
    };

    std::mutex mutex_;
    size_t free_;
    std::list<Waiter*> waiters_;
};

}  // namespace orvane
