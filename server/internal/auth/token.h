#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::auth {

/// 32 random bytes as 43 URL-safe characters.
std::string newToken();

/// The 32-byte digest that tables hold in a token's place.
std::string hashToken(std::string_view token);

/// "payload.signature". Anyone can read the payload; only the key's holder can change it.
std::string sign(std::string_view key, std::string_view payload);
/// The payload of a text made by `sign` with the same key.
Result<std::string> verify(std::string_view key, std::string_view signedText);

}  // namespace orvane::auth
