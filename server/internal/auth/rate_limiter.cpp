#include "auth/rate_limiter.h"

#include <algorithm>

namespace orvane::auth {

bool RateLimiter::allow(const std::string& key) {
    if (limit_ == 0) return false;
    const std::lock_guard lock(mutex_);
    const Instant now = clock_.monotonic();
    std::vector<Instant>& hits = hits_[key];
    hits.erase(hits.begin(), std::ranges::upper_bound(hits, now - window_));
    if (hits.size() >= limit_) return false;
    hits.push_back(now);
    sweep(now);
    return true;
}

bool RateLimiter::allow(const std::string& key, size_t hits) {
    while (hits > 0 && allow(key)) --hits;
    return hits == 0;
}

// At most once a second, or a flood of new keys would make every hit cost a pass over all of them.
void RateLimiter::sweep(Instant now) {
    constexpr size_t crowded = 10'000;
    if (hits_.size() <= crowded || now - lastSweep_ < 1s) return;
    lastSweep_ = now;
    std::erase_if(hits_, [&](const auto& entry) { return now - entry.second.back() >= window_; });
}

}  // namespace orvane::auth
