#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

using namespace std::chrono_literals;  // NOLINT(google-global-names-in-headers)

using Duration = std::chrono::nanoseconds;
/// A moment on the calendar. Microseconds match PostgreSQL and reach every four-digit year.
using Time = std::chrono::sys_time<std::chrono::microseconds>;
/// A moment on the clock that never jumps; for ages and deadlines.
using Instant = std::chrono::steady_clock::time_point;

/// Where logic gets the time from, so that tests can replace it. Safe from any thread.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Time now() const = 0;
    virtual Instant monotonic() const = 0;
};

/// The machine's clock. Lives for the whole process.
const Clock& systemClock();

/// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    Time now() const override;
    Instant monotonic() const override;
    void advance(Duration step) { elapsed_ += step.count(); }

private:
    std::atomic<Duration::rep> elapsed_{0};
};

/// `span` after `moment`.
Time after(Time moment, Duration span);
int64_t unixSeconds(Time time);
int64_t unixMilliseconds(Time time);
/// Clamped to the years 1 to 9999, so any outside number is safe.
Time fromUnixSeconds(int64_t seconds);
Time wholeSeconds(Time time);

/// UTC with the zone "Z" and no trailing zeros in the fraction: "2024-05-06T07:08:09.12Z".
std::string formatRfc3339(Time time);
std::optional<Time> parseRfc3339(std::string_view text);

/// UTC through a strftime layout, with English names.
std::string formatUtc(Time time, const char* layout);

/// "Mon, 06 May 2024 07:08:09 GMT".
std::string formatHttpDate(Time time);
std::optional<Time> parseHttpDate(std::string_view text);

}  // namespace orvane
