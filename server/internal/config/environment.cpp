/*
 * Reads settings from the process environment, which loadDotEnv can first fill from files. env
 * trims a value and puts the fallback in place of a blank one, and envUrl, envFlag and envInt
 * build on it. Failed checks end in invalidSetting, so their messages share one form.
 */
#include "config/environment.h"

#include <fmt/core.h>

#include <cstdlib>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "base/url.h"

namespace orvane::config {
namespace {

std::string_view unquoted(std::string_view value) {
    // Without the size test a lone quote would count as both of its ends.
    const bool quoted = value.size() >= 2 && value.front() == value.back() && containsAny(value.substr(0, 1), "\"'");
    return quoted ? value.substr(1, value.size() - 2) : value;
}

}  // namespace

// Call it before other threads start, as setenv is not safe beside reads of the environment. A
// file that cannot be read counts as empty.
void loadDotEnv(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        const std::string content = readFile(path).value_or("");
        for (const std::string_view line : split(content, "\n")) {
            const Halves halves = splitOnce(line, "=");
            const std::string name(trim(halves.before));
            const std::string value(unquoted(trim(halves.after)));
            // A line without "=" has an empty value and is skipped. A NUL would cut the C string
            // short.
            if (name.starts_with('#') || value.empty() || line.contains('\0')) continue;
            // What is already set wins, so the first line for a name beats later ones. Overwriting
            // is on because a variable may exist and be empty.
            if (rawEnv(name).empty()) setenv(name.c_str(), value.c_str(), 1);
        }
    }
}

std::string env(const std::string& name, std::string_view fallback) {
    const std::string value = rawEnv(name);
    return std::string(trim(value).empty() ? fallback : trim(value));
}

std::string envUrl(const std::string& name, std::string_view fallback) {
    return std::string(trimEnd(env(name, fallback), "/"));
}

bool envFlag(const std::string& name) { return env(name) == "true"; }

Result<int> envInt(const std::string& name, int fallback, int lowest, int highest) {
    const std::string text = env(name);
    if (text.empty()) return fallback;
    // The range is tested before the cast, so the cast cannot change the number.
    if (const auto number = parseInteger(text); number && *number >= lowest && *number <= highest) {
        return static_cast<int>(*number);
    }
    return invalidSetting(name, fmt::format("a whole number from {} to {}", lowest, highest), text);
}

Result<> checkHttpUrl(std::string_view name, std::string_view value) {
    if (value.empty()) return {};
    const auto url = Url::parse(value);
    if (!url || !url->isHttp()) return invalidSetting(name, "an http(s) URL", value);
    return checkPort(name, *url, value);
}

Result<> checkPort(std::string_view name, const Url& url, std::string_view value) {
    if (url.hasDialablePort()) return {};
    return invalidSetting(name, "a URL whose port is from 1 to 65535", value);
}

// The message repeats the value, so a secret must not be passed here.
Error invalidSetting(std::string_view name, std::string_view expected, std::string_view value) {
    return Error(fmt::format("{} must be {}, got {}", name, expected, quote(value)));
}

}  // namespace orvane::config
