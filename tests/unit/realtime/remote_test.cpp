/*
 * Runs the sender of realtime calls against a local server that records how many items each posted
 * batch holds. Calls queue up in Remote until run, on a thread of its own, posts them. Filling the
 * queue before that thread starts makes the batches and the number dropped predictable.
 */
#include "app/collaboration/remote.h"

#include <latch>
#include <numeric>
#include <thread>

#include "support/peers.h"
#include "support/results.h"

namespace orvane::app {
namespace {

TEST(Remote, CutsBatchesByCountAndSizeAndLosesOnlyWhatCannotFit) {
    std::mutex mutex;
    std::vector<size_t> batches;
    std::latch posted(4);
    const TestServer service([&](http::Request& request, http::Response& response) {
        const std::lock_guard lock(mutex);
        batches.push_back(must(json::parse(must(request.readBody(realtime::maxBatchSize)))).elements().size());
        // The first batch is refused with a 500 and must come again whole, which is why 500
        // appears twice below.
        response.status = batches.size() == 1 ? 500 : 204;
        posted.count_down();
    });
    Remote remote(service.url(), "secret");
    for (int i = 0; i < 600; ++i) remote.revoke("design", "", "link");
    // By count, 600 revocations split into 500 and 100. The first 5 MiB event joins the 100,
    // making 101; the 8 MiB one fits no batch and is dropped; the last leaves with the rename,
    // making 2. The publish to nobody adds nothing.
    for (const size_t size : {5 * MiB, 8 * MiB, 5 * MiB})
        remote.publish({"ada"}, {"Document", "opsApplied", std::string(size, 'x')});
    remote.publish({}, {});
    remote.renameUser("ada", "Ada");

    const std::jthread sender([&](std::stop_token stop) { remote.run(Context(std::move(stop))); });
    posted.wait();
    const std::lock_guard lock(mutex);
    EXPECT_THAT(batches, testing::ElementsAre(500, 500, 101, 2));
    EXPECT_EQ(remote.dropped(), 1);
}

TEST(Remote, HoldsNoMoreBytesThanItsCapacityWithTheBatchInFlight) {
    std::mutex mutex;
    std::vector<size_t> batches;
    std::latch inFlight(1), release(1);
    const TestServer service([&](http::Request& request, http::Response& response) {
        const size_t items = must(json::parse(must(request.readBody(realtime::maxBatchSize)))).elements().size();
        const std::lock_guard lock(mutex);
        batches.push_back(items);
        // Holds the first batch unanswered, with the mutex locked, so the test must not call
        // delivered before it counts release down.
        if (batches.size() == 1) inFlight.count_down(), release.wait();
        response.status = 204;
    });
    Remote remote(service.url(), "secret");
    // Each is more than a fifth of the capacity and less than a whole batch, so that each leaves alone.
    const std::string large(Remote::queueByteCapacity / 5 - 1024, 'x');
    const auto publishLarge = [&](int count) {
        for (int i = 0; i < count; ++i) remote.publish({"ada"}, {"Document", "opsApplied", large});
    };
    // Five fit, as each text is 1024 bytes short of a fifth of the capacity, and the sixth is
    // dropped.
    publishLarge(6);
    EXPECT_EQ(remote.dropped(), 1);

    const std::jthread sender([&](std::stop_token stop) { remote.run(Context(std::move(stop))); });
    inFlight.wait();
    publishLarge(1);
    EXPECT_EQ(remote.dropped(), 2) << "the batch being posted still holds its bytes";
    remote.renameUser("ada", "Ada");
    EXPECT_EQ(remote.dropped(), 2) << "a small call still fits beside them";
    release.count_down();

    // Adds up items, however they were batched: five large events and the rename make 6, and five
    // more make 11.
    const auto delivered = [&] {
        const std::lock_guard lock(mutex);
        return std::accumulate(batches.begin(), batches.end(), size_t{0});
    };
    while (delivered() < 6) std::this_thread::sleep_for(1ms);
    // What has been posted makes room again.
    publishLarge(5);
    while (delivered() < 11) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(remote.dropped(), 2);
}

}  // namespace
}  // namespace orvane::app
