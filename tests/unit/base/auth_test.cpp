/*
 * Checks that signed text is accepted only unaltered and under its own key, and that the rate
 * limiter counts allowed calls over a sliding window.
 */
#include "auth/rate_limiter.h"
#include "auth/token.h"
#include "support/results.h"

namespace orvane::auth {
namespace {

TEST(Signature, OnlyTheKeysOwnTextVerifies) {
    const std::string text = sign("key", "payload");
    EXPECT_EQ(must(verify("key", text)), "payload");
    EXPECT_EQ(must(verify("key", sign("key", ""))), "");
    EXPECT_EQ(failureOf(verify("other", text)), "bad signature");
    EXPECT_EQ(failureOf(verify("key", 'd' + text.substr(1))), "bad signature");
    EXPECT_EQ(failureOf(verify("key", text.substr(0, text.size() - 3))), "bad signature");
    EXPECT_EQ(failureOf(verify("key", "nodot")), "malformed");
    EXPECT_FALSE(verify("key", text + '='));
}

TEST(RateLimiter, SlidesAndDoesNotCountRefusals) {
    ManualClock clock;
    RateLimiter limiter(2, 15min, clock);
    EXPECT_TRUE(limiter.allow("a"));
    clock.advance(10min);
    EXPECT_TRUE(limiter.allow("a"));
    EXPECT_FALSE(limiter.allow("a"));
    for (int i = 0; i < 10'010; ++i) ASSERT_TRUE(limiter.allow(std::to_string(i)));
    // The first call for "a" is now one nanosecond short of 15 minutes old and still counts. One
    // more nanosecond frees its place, and the refusals in between have taken none. The thousands
    // of other keys must not disturb this count.
    clock.advance(5min - 1ns);
    EXPECT_TRUE(limiter.allow("sweeps"));
    EXPECT_FALSE(limiter.allow("a"));
    clock.advance(1ns);
    EXPECT_TRUE(limiter.allow("a"));
    EXPECT_FALSE(limiter.allow("a"));
    EXPECT_FALSE(RateLimiter(0, 1s).allow("a"));
}

}  // namespace
}  // namespace orvane::auth
