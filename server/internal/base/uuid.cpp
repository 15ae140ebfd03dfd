/*
 * Makes random UUIDs and brings written ones to one form; both paths end in `format`, which turns
 * 16 bytes into hex digits with hyphens.
 */
#include "base/uuid.h"

#include <array>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"

namespace orvane {
namespace {

constexpr std::array<size_t, 4> hyphenPositions{8, 13, 18, 23};

std::string format(std::string_view bytes) {
    std::string text = encodeHex(bytes);
    // Ascending order matters: each position is an index in the finished text.
    for (const size_t position : hyphenPositions) text.insert(position, 1, '-');
    return text;
}

}  // namespace

std::string newUuid() {
    std::string bytes = randomBytes(16);
    // Marks version 4 and, in the next line, the variant: 0xFF there becomes 0xBF.
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    return format(bytes);
}

std::optional<std::string> canonicalUuid(std::string_view text) {
    if (text.size() == 45 && equalAsciiFold(text.substr(0, 9), "urn:uuid:")) text.remove_prefix(9);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 32 && text.size() != 36) return std::nullopt;

    std::string digits(text);
    if (text.size() == 36) {
        for (const size_t position : hyphenPositions) {
            if (text[position] != '-') return std::nullopt;
        }
        std::erase(digits, '-');
    }
    // A fifth hyphen leaves 31 digits after the erase, too few for 16 bytes.
    const auto bytes = decodeHex(digits);
    if (!bytes || bytes->size() != 16) return std::nullopt;
    return format(*bytes);
}

}  // namespace orvane
