#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/url.h"

namespace orvane::config {

/// Fills variables that are unset or empty from the NAME=value lines of these files; missing files are
/// skipped. Changes the environment, so no other thread may be reading it.
void loadDotEnv(const std::vector<std::string>& paths);

/// The trimmed value, or `fallback` when that is empty.
std::string env(const std::string& name, std::string_view fallback = {});
/// `env` without trailing slashes.
std::string envUrl(const std::string& name, std::string_view fallback = {});
/// On only when it is exactly "true".
bool envFlag(const std::string& name);
Result<int> envInt(const std::string& name, int fallback, int lowest, int highest);

/// Nothing, or an http or https URL with a host and a port that `checkPort` takes; else the `invalidSetting`
/// error naming it.
Result<> checkHttpUrl(std::string_view name, std::string_view value);
/// The `invalidSetting` error naming the setting `value` of `url` unless the URL names no port, or one that a
/// client can dial.
Result<> checkPort(std::string_view name, const Url& url, std::string_view value);

/// "NAME must be <expected>, got "<value>"".
Error invalidSetting(std::string_view name, std::string_view expected, std::string_view value);

}  // namespace orvane::config
