#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

/// Pure Ed25519, over raw keys.
namespace orvane::marketplace {

inline constexpr size_t publicKeySize = 32;
/// The seed, followed by the public key.
inline constexpr size_t privateKeySize = 64;

/// A key of `size` bytes from standard base64, with any white space around it.
Result<std::string> parseKey(std::string_view text, size_t size);

/// The 64 bytes of the signature. The key is of `privateKeySize`.
std::string signBytes(std::string_view privateKey, std::string_view bytes);
bool verifyBytes(std::string_view publicKey, std::string_view bytes, std::string_view signature);

}  // namespace orvane::marketplace
