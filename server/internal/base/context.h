#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "base/clock.h"
#include "base/result.h"

namespace orvane {

inline constexpr ErrorKind errCanceled{"context canceled"};
inline constexpr ErrorKind errDeadlineExceeded{"context deadline exceeded"};

/// How long a piece of work is still wanted: until it is cancelled or its deadline passes.
/// A small value, safe to copy to any thread. Every wait in the system takes one.
class Context {
public:
    /// Never ends.
    Context() = default;
    explicit Context(std::stop_token stop, Instant deadline = Instant::max())
        : stop_(std::move(stop)), deadline_(deadline) {}

    /// For clean-up and follow-up work that must go on after the client has left.
    static Context detached(Duration limit) { return Context().withTimeout(limit); }

    /// Ends with this context, or after `limit` if that is sooner.
    Context withTimeout(Duration limit) const;

    bool done() const { return !check(); }
    /// Succeeds while the work is wanted; then `errCanceled` or `errDeadlineExceeded`.
    Result<> check() const;

    const std::stop_token& stopToken() const { return stop_; }
    Instant deadline() const { return deadline_; }

    /// The time left in milliseconds, rounded up and capped at a minute, for `poll` and its kin.
    int pollMilliseconds() const;

    /// Sleeps for `span`; fails as `check` does when the context ends first.
    Result<> sleep(Duration span) const;

    /// Waits on `changed` until `ready()`; fails as `check` does when the context ends first.
    template <class Predicate>
    Result<> wait(std::condition_variable_any& changed, std::unique_lock<std::mutex>& lock, Predicate ready) const {
        if (changed.wait_until(lock, stop_, deadline_, std::move(ready))) return {};
        return stop_.stop_requested() ? errCanceled : errDeadlineExceeded;
    }

private:
    std::stop_token stop_;
    Instant deadline_ = Instant::max();
};

/// Whether `error` says that a context ended, in either way.
inline bool isContextError(const Error& error) { return error.is(errCanceled) || error.is(errDeadlineExceeded); }

}  // namespace orvane
