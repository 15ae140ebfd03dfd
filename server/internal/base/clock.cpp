/*
 * Supplies the real and the manual clock, and converts calendar times to and from Unix numbers,
 * RFC 3339 and HTTP dates. Conversions to a coarser unit round down, so a moment before 1970 falls
 * in the second that contains it. Both date formats are written by `formatUtc`, which sees whole
 * seconds only; `formatRfc3339` adds the fraction itself.
 */
#include "base/clock.h"

#include <fmt/core.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "base/text.h"

namespace orvane {
namespace {

using std::chrono::floor;
using std::chrono::microseconds;

constexpr const char* httpDateLayout = "%a, %d %b %Y %H:%M:%S GMT";

class SystemClock final : public Clock {
public:
    Time now() const override { return floor<microseconds>(std::chrono::system_clock::now()); }
    Instant monotonic() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

Time ManualClock::now() const { return after(fromUnixSeconds(1'700'000'000), Duration(elapsed_)); }
// A fresh clock reads 24 hours, not zero, so a default `Instant` lies a day in the past.
Instant ManualClock::monotonic() const { return Instant(24h + Duration(elapsed_)); }

Time after(Time moment, Duration span) { return moment + floor<microseconds>(span); }
int64_t unixSeconds(Time time) { return floor<std::chrono::seconds>(time).time_since_epoch().count(); }
int64_t unixMilliseconds(Time time) { return floor<std::chrono::milliseconds>(time).time_since_epoch().count(); }
Time wholeSeconds(Time time) { return floor<std::chrono::seconds>(time); }

Time fromUnixSeconds(int64_t seconds) {
    // Unclamped, the conversion to 64-bit microseconds would overflow from about 9.2e12 seconds
    // on.
    return Time(std::chrono::seconds(std::clamp<int64_t>(seconds, -62'135'596'800, 253'402'300'799)));
}

std::string formatUtc(Time time, const char* layout) {
    const std::time_t seconds = unixSeconds(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    std::array<char, 128> buffer{};
    // strftime returns 0 when the result does not fit the buffer, which gives an empty string.
    return {buffer.data(), std::strftime(buffer.data(), buffer.size(), layout, &parts)};
}

std::string formatRfc3339(Time time) {
    // The width 4 keeps the leading zeros of years below 1000, which `parseRfc3339` needs for its
    // four digits.
    std::string text = formatUtc(time, "%4Y-%m-%dT%H:%M:%S");
    if (const auto fraction = (time - wholeSeconds(time)).count(); fraction != 0) {
        text += fmt::format(".{:06}", fraction);
        // 120000 microseconds give ".120000", cut to ".12". The fraction is not zero here, so a
        // digit always stays behind the point.
        text.erase(text.find_last_not_of('0') + 1);
    }
    return text + 'Z';
}

std::optional<Time> parseRfc3339(std::string_view text) {
    static const RE2 pattern(
        R"((\d{4})-(\d\d)-(\d\d)T([01]\d|2[0-3]):([0-5]\d):([0-5]\d)(?:\.(\d+))?(?:Z|([+-])([01]\d|2[0-3]):([0-5]\d)))");
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::string fraction;
    std::string sign;
    std::string zoneHours;
    std::string zoneMinutes;
    if (!RE2::FullMatch(text, pattern, &year, &month, &day, &hour, &minute, &second, &fraction, &sign, &zoneHours,
                        &zoneMinutes)) {
        return std::nullopt;
    }
    const auto date = std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day);
    if (!date.ok()) return std::nullopt;
    // Pads or cuts to microseconds: "5" becomes "500000", and "1234567" becomes "123456".
    fraction.resize(6, '0');
    const auto number = [](const std::string& digits) { return parseInteger(digits).value_or(0); };
    const auto offset = (number(zoneHours) * 1h + number(zoneMinutes) * 1min) * (sign == "-" ? -1 : 1);
    // The offset is how far local time is ahead of UTC, so it is subtracted: 07:00+02:00 is
    // 05:00Z.
    return std::chrono::sys_days(date) + hour * 1h + minute * 1min + second * 1s + number(fraction) * 1us - offset;
}

std::string formatHttpDate(Time time) { return formatUtc(time, httpDateLayout); }

std::optional<Time> parseHttpDate(std::string_view text) {
    const std::string terminated(text);
    std::tm parts{};
    // strptime returns where it stopped, or null on failure. Requiring the very end also refuses
    // trailing text and an embedded NUL.
    if (strptime(terminated.c_str(), httpDateLayout, &parts) != terminated.data() + terminated.size()) {
        return std::nullopt;
    }
    return fromUnixSeconds(timegm(&parts));
}

}  // namespace orvane
