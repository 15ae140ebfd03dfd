#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"

namespace orvane::auth {

/// Admits at most `limit` hits for each key in any `window`. In memory only; safe from any thread.
class RateLimiter {
public:
    RateLimiter(size_t limit, Duration window, const Clock& clock = systemClock())
        : limit_(limit), window_(window), clock_(clock) {}

    /// Records the hit when it is admitted. A refused one does not prolong the block.
    bool allow(const std::string& key);
    /// Takes `hits` one after another. Those before a refused one stay counted.
    bool allow(const std::string& key, size_t hits);

private:
    void sweep(Instant now);

    const size_t limit_;
    const Duration window_;
    const Clock& clock_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::vector<Instant>> hits_;  ///< Oldest first, never empty.
    Instant lastSweep_;
};

}  // namespace orvane::auth
