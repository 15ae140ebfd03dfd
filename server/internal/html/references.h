#pragma once

#include <string>
#include <string_view>

namespace orvane::html {

/// `text` with its character references ("&amp;", "&#233;") decoded, by the rules for an attribute's value.
/// Takes any bytes; the result is valid UTF-8 without NUL.
std::string decodeReferences(std::string_view text);

}  // namespace orvane::html
