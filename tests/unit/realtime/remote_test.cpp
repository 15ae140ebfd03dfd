#include "app/collaboration/remote.h"

#include <latch>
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
        response.status = batches.size() == 1 ? 500 : 204;
        posted.count_down();
    });
    Remote remote(service.url(), "secret");
    for (int i = 0; i < 600; ++i) remote.revoke("design", "", "link");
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

}  // namespace
}  // namespace orvane::app
