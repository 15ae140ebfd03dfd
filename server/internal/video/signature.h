#pragma once

#include <string_view>

/// Tests of a file's first bytes.
namespace orvane::video {

inline constexpr size_t signatureSize = 8;

inline bool looksLikeWebM(std::string_view start) { return start.starts_with("\x1A\x45\xDF\xA3"); }

inline bool looksLikeMP4(std::string_view start) {
    return start.size() >= signatureSize && start.substr(4, 4) == "ftyp";
}

}  // namespace orvane::video
