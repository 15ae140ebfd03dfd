#pragma once

#include <optional>
#include <string>
#include <string_view>

/// Finding what was asked for in a model's answer, which may have remarks or a code fence around it.
namespace orvane::askquenti {

/// The part from the first "{" to the last "}", when that is one JSON object.
std::optional<std::string_view> extractJSONObject(std::string_view answer);

}  // namespace orvane::askquenti
