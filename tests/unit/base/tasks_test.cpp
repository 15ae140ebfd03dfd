/*
 * Checks that pools, timers and slots keep working when jobs block, throw, are cancelled or give
 * up. Latches and futures set the order between threads.
 */
#include <future>
#include <latch>

#include "base/scheduler.h"
#include "base/slots.h"
#include "support/results.h"

namespace orvane {
namespace {

TEST(WorkerPool, GrowsSoThatBlockedJobsStarveNobodyAndWorksAfterShrinking) {
    WorkerPool pool(20, 1ms);
    for (int round = 0; round < 2; ++round) {
        // Twenty jobs and this thread make 21, so nobody passes unless all the jobs run at once.
        // The latch is shared because jobs may still be leaving it when this round ends.
        const auto together = std::make_shared<std::latch>(21);
        for (int i = 0; i < 20; ++i) pool.submit([together] { together->arrive_and_wait(); });
        together->arrive_and_wait();
        // Far longer than the pool's 1ms, so the second round meets a pool that has had time to
        // shrink.
        std::this_thread::sleep_for(20ms);
    }
}

TEST(Scheduler, RepeatsPastAThrowAndCancelsAtStop) {
    std::latch thirdRun(3);
    std::latch sleeping(1);
    Result<> slept;
    bool lateTimerRan = false;
    // Declared after everything its jobs capture by reference, so it is destroyed before them.
    Scheduler scheduler;
    scheduler.after(1h, [&](const Context&) { lateTimerRan = true; });
    scheduler.every(1ms, [&, runs = 0](const Context&) mutable {
        // A latch must not be counted below zero, and the timer may fire more than three times
        // before the stop.
        if (++runs <= 3) thirdRun.count_down();
        if (runs == 1) throw std::runtime_error("on purpose");
    });
    scheduler.spawn([&](const Context& ctx) {
        sleeping.count_down();
        slept = ctx.sleep(1h);
    });
    thirdRun.wait();
    sleeping.wait();
    scheduler.stop();
    EXPECT_TRUE(slept.failedWith(errCanceled));
    EXPECT_FALSE(lateTimerRan);
}

TEST(Slots, AWaiterThatGivesUpLosesNoSlot) {
    Slots slots(1);
    Slots::Slot held = slots.tryAcquire();
    EXPECT_FALSE(slots.tryAcquire());
    EXPECT_TRUE(slots.acquire(Context::detached(5ms)).failedWith(errDeadlineExceeded));

    std::stop_source stop;
    auto canceled = std::async(std::launch::async, [&] { return slots.acquire(Context(stop.get_token())); });
    auto patient = std::async(std::launch::async, [&] { return slots.acquire({}); });
    stop.request_stop();
    EXPECT_TRUE(canceled.get().failedWith(errCanceled));
    held.reset();
    EXPECT_TRUE(patient.get());
    // The slot that patient received went back when its temporary result ended. Had the cancelled
    // or timed out waiter kept one, none would be free here.
    EXPECT_TRUE(slots.tryAcquire());
}

}  // namespace
}  // namespace orvane
