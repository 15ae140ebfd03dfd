#pragma once

#include <string>

#include "auth/rate_limiter.h"
#include "base/slots.h"

namespace orvane::askquenti {

inline constexpr ErrorKind errRateLimited{"You've used your Ask Quenti requests for now. Try again in a little while.",
                                          "RATE_LIMITED"};
inline constexpr ErrorKind errBusy{"Ask Quenti is busy right now. Try again in a moment.", "BUSY"};

/// Decides who may call the model now: each person has an hourly allowance, and the whole process eight calls
/// at a time. Never waits. Safe from any thread; outlives its slots.
class Admission {
public:
    Admission(size_t unitsPerHour, const Clock& clock) : limiter_(unitsPerHour, 1h, clock) {}

    /// Spends `units` of the person's allowance and takes a slot. What was spent stays spent after a refusal.
    Result<Slots::Slot> admit(const std::string& userId, size_t units);
    /// Takes a slot for work that has been paid for.
    Result<Slots::Slot> readmit();

private:
    static constexpr size_t simultaneousCalls = 8;

    auth::RateLimiter limiter_;
    Slots active_{simultaneousCalls};
};

}  // namespace orvane::askquenti
