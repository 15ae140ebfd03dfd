#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::app {

/// The trimmed, lower-case form in which every address is stored and compared; none unless `text` is one
/// bare address of at most 254 bytes.
std::optional<std::string> normalizeEmail(std::string_view text);

}  // namespace orvane::app
