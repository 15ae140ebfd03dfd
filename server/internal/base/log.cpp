#include "base/log.h"

#include <fmt/core.h>

#include <cstdio>
#include <exception>

#include "base/clock.h"
#include "base/text.h"

namespace orvane::log {
namespace {

void appendPair(std::string& line, std::string_view key, std::string_view value) {
    line.append(" ").append(key).append("=");
    const std::string quoted = quote(value);
    const bool plain = !value.empty() && quoted.size() == value.size() + 2 && !containsAny(value, " =");
    line += plain ? value : quoted;
}

void write(std::string_view level, std::string_view message, Fields fields) {
    const Time now = systemClock().now();
    std::string line = fmt::format("time={}.{:03}Z level={}", formatUtc(now, "%Y-%m-%dT%H:%M:%S"),
                                   unixMilliseconds(now) % 1000, level);
    appendPair(line, "msg", message);
    for (const Field& field : fields) appendPair(line, field.key, field.value);
    line += '\n';
    // One call, so stdio's own lock keeps lines whole. A failing log has nowhere to be reported.
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    (void)std::fflush(stdout);
}

}  // namespace

void info(std::string_view message, Fields fields) { write("INFO", message, fields); }
void warn(std::string_view message, Fields fields) { write("WARN", message, fields); }
void error(std::string_view message, Fields fields) { write("ERROR", message, fields); }

std::string currentException() {
    try {
        throw;
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace orvane::log
