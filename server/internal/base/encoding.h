#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

/// Bytes are held in `std::string`, like text.
namespace orvane {

inline constexpr size_t KiB = 1024;
inline constexpr size_t MiB = 1024 * KiB;

enum class Base64 {
    standard,  ///< "+" and "/", padded with "="
    unpadded,  ///< "+" and "/", no padding
    url,       ///< "-" and "_", no padding
};

std::string encodeBase64(std::string_view bytes, Base64 form = Base64::standard);
/// Refuses white space, the other alphabet and wrong padding.
Result<std::string> decodeBase64(std::string_view text, Base64 form = Base64::standard);

/// Lower-case digits.
std::string encodeHex(std::string_view bytes);
Result<std::string> decodeHex(std::string_view text);

/// The same bytes in the type that C libraries ask for.
inline const unsigned char* unsignedBytes(std::string_view bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}
inline unsigned char* writableBytes(std::string& bytes) { return reinterpret_cast<unsigned char*>(bytes.data()); }

}  // namespace orvane
