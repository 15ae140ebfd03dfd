/*
 * Counts the requests that reach a local provider to tell whether the finder answered from memory
 * or asked again.
 */
#include "photos/finder.h"

#include <atomic>

#include "support/peers.h"
#include "support/results.h"

namespace orvane::photos {
namespace {

TEST(Finder, RemembersAtMost500SearchesForSixHours) {
    std::atomic<int> searches = 0;
    const TestServer pexels([&](http::Request&, http::Response& response) {
        ++searches;
        response.body = R"({"photos": []})";
    });
    ManualClock clock;
    const auto finder = must(Finder::create({"pexels", "key", "http://" + pexels.address()}, clock));
    const auto asksProvider = [&](int topic) {
        const int before = searches;
        must(finder->browse({}, std::to_string(topic), ""));
        clock.advance(1ms);
        return searches > before;
    };

    // Topics 0 to 500 make 501 searches, so the last pushes out the oldest, topic 0.
    for (int topic = 0; topic <= 500; ++topic) ASSERT_TRUE(asksProvider(topic));
    EXPECT_FALSE(asksProvider(1));
    EXPECT_TRUE(asksProvider(0));
    // Topic 500 is 3 ms old here, so it is next asked at 6 h less 997 ms, then at 6 h and 4 ms.
    // The hit in between does not renew it.
    clock.advance(6h - 1s);
    EXPECT_FALSE(asksProvider(500));
    clock.advance(1s);
    EXPECT_TRUE(asksProvider(500));
}

}  // namespace
}  // namespace orvane::photos
