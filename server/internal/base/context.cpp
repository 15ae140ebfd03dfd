/*
 * Derives shorter contexts and turns a stop token and a deadline into checks, poll timeouts and
 * sleeps. A derived context shares its parent's token, so one stop request ends both.
 */
#include "base/context.h"

#include <algorithm>

namespace orvane {

using std::chrono::steady_clock;

Context Context::withTimeout(Duration limit) const {
    const Instant now = steady_clock::now();
    // Comparing with the time left keeps `now + limit` from overflowing for a huge limit.
    return Context(stop_, limit < deadline_ - now ? now + limit : deadline_);
}

Result<> Context::check() const {
    if (stop_.stop_requested()) return errCanceled;
    if (deadline_ != Instant::max() && steady_clock::now() >= deadline_) return errDeadlineExceeded;
    return {};
}

int Context::pollMilliseconds() const {
    const auto left = std::clamp<Duration>(deadline_ - steady_clock::now(), 0s, 1min);
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

Result<> Context::sleep(Duration span) const {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // Nothing notifies `never`, so only a stop or the earlier deadline ends this. `check` then
    // tests this context's own deadline, so a completed span succeeds.
    never.wait_until(lock, stop_, withTimeout(span).deadline_, [] { return false; });
    return check();
}

}  // namespace orvane
