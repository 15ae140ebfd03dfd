#pragma once

#include <string>
#include <string_view>

namespace orvane {

/// From the secure random source. A machine without one cannot run us safely, so that ends the process.
std::string randomBytes(size_t count);

inline constexpr std::string_view idAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
/// `count` characters, each drawn uniformly from the bytes of `alphabet` with the secure random source.
std::string randomString(std::string_view alphabet, size_t count);

/// The 32 raw bytes of the digest.
std::string sha256(std::string_view bytes);
/// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
std::string hmacSha256(std::string_view key, std::string_view bytes);

/// Takes the same time wherever two texts of equal length differ. Use it for every secret.
bool constantTimeEqual(std::string_view left, std::string_view right);

}  // namespace orvane
