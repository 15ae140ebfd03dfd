/*
 * Checks how a failed task is retried: with a backoff it comes back by itself after growing waits,
 * and without one it stays away until somebody submits again. A task that fails a set number of
 * times records when its runs begin, and the tests compare those times or their count.
 */
#include "app/designs/design_tasks.h"

#include <future>
#include <mutex>
#include <vector>

#include "support/results.h"

namespace orvane::app {
namespace {

using std::chrono::steady_clock;

/// Runs that fail `failures` times and then succeed, noting when each began.
struct FlakyTask {
    int failures = 0;
    std::mutex mutex;
    std::vector<Instant> starts;
    std::promise<void> succeeded;

    size_t runs() {
        const std::lock_guard lock(mutex);
        return starts.size();
    }

    // With failures = 4, runs 1 to 4 return the error and run 5 fulfils the promise. The exact
    // comparison matters, since fulfilling a promise twice throws.
    DesignTasks::Task task() {
        return [this](const Context&) -> Result<> {
            const std::lock_guard lock(mutex);
            starts.push_back(steady_clock::now());
            if (std::ssize(starts) <= failures) return Error("the store is down");
            if (std::ssize(starts) == failures + 1) succeeded.set_value();
            return {};
        };
    }
};

TEST(DesignTasks, AFailedTaskRunsAgainByItselfAfterGrowingWaitsAndHoldsOffNewOnes) {
    Scheduler scheduler;
    DesignTasks tasks(scheduler, "test task", 1, Backoff{.first = 40ms, .longest = 80ms});
    FlakyTask flaky{.failures = 4};
    bool droppedRan = false;
    tasks.submit("d", flaky.task());
    // Same key as the failing task, so this one has to be dropped and its flag stay false.
    tasks.submit("d", [&](const Context&) -> Result<> { return droppedRan = true, Result<>(); });
    ASSERT_EQ(flaky.succeeded.get_future().wait_for(10s), std::future_status::ready);
    // Stopping first lets the test read `starts` below without the mutex.
    scheduler.stop();

    ASSERT_EQ(flaky.starts.size(), 5U);
    EXPECT_FALSE(droppedRan);
    // The wait doubles from 40 ms and stops at 80 ms. Uncapped it would run 40, 80, 160, 320.
    const std::vector<Duration> waits{40ms, 80ms, 80ms, 80ms};
    for (size_t i = 0; i < waits.size(); ++i) {
        const Duration waited = flaky.starts[i + 1] - flaky.starts[i];
        EXPECT_GE(waited, waits[i]) << "before run " << i + 2;
        // Doubling without a cap would have waited 320 ms before the last run.
        EXPECT_LT(waited, 300ms) << "before run " << i + 2;
    }
}

TEST(DesignTasks, WithoutABackoffAFailedTaskIsDroppedUntilTheNextSubmit) {
    Scheduler scheduler;
    DesignTasks tasks(scheduler, "test task", 1);
    FlakyTask flaky{.failures = 1};
    // Taken once and kept, because a promise hands out its future a single time.
    auto succeeded = flaky.succeeded.get_future();
    tasks.submit("d", flaky.task());
    // Long enough for an unwanted second run to show up in the count.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(flaky.runs(), 1U);
    tasks.submit("d", flaky.task());
    EXPECT_EQ(succeeded.wait_for(10s), std::future_status::ready);
    scheduler.stop();
}

}  // namespace
}  // namespace orvane::app
