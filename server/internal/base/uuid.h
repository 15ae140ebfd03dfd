#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

/// A random UUID in canonical form: lower case, with hyphens.
std::string newUuid();

/// The canonical form of a UUID written in any case, with or without hyphens, in braces or as a URN;
/// none for anything else. An id from a client goes through this before it reaches a key or an event.
std::optional<std::string> canonicalUuid(std::string_view text);

}  // namespace orvane
