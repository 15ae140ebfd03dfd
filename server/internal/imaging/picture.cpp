/*
 * Reads what a picture says about itself without decoding a pixel. Data URLs are checked and
 * decoded into a `Picture`, binary formats are told apart by their first bytes, and sizes are
 * taken straight from header fields. `declaredSize` builds on `detectMediaType` and reads through
 * `numberAt`, which leaves bounds to its callers. SVG text goes a separate way, searched with
 * patterns instead of parsed.
 */
#include "imaging/picture.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "base/text.h"

namespace orvane::imaging {
namespace {

// Cuts at the first character that is neither digit nor dot, so "12.5px" gives 12.5, and text that
// does not parse gives 0. The cap keeps the later rounding within an int.
double parseSVGFloat(std::string_view text) {
    return std::min(parseNumber(text.substr(0, text.find_first_not_of("0123456789."))).value_or(0), 100'000.0);
}

double firstNumber(std::string_view svg, const RE2& pattern) {
    std::string number;
    return RE2::PartialMatch(svg, pattern, &number) ? parseSVGFloat(number) : 0;
}

/// The whole number of `size` bytes at `offset`, most significant first unless `littleEndian`.
int64_t numberAt(std::string_view bytes, size_t offset, size_t size, bool littleEndian = false) {
    int64_t number = 0;
    for (size_t i = 0; i < size; ++i) {
        // Unsigned, or a byte of 0x80 and up would be negative and spoil the bits above it. The
        // bytes 01 02 give 258, or 513 in little-endian order.
        const auto byte = static_cast<unsigned char>(bytes[littleEndian ? offset + size - 1 - i : offset + i]);
        number = number << 8 | byte;
    }
    return number;
}

// A PNG field can hold 4,294,967,295, which a plain cast would turn negative; it is capped at
// 2,147,483,647 and so still reads as huge.
Size sizeOf(int64_t width, int64_t height) {
    constexpr int64_t largest = std::numeric_limits<int>::max();
    return {static_cast<int>(std::min(width, largest)), static_cast<int>(std::min(height, largest))};
}

/// Walks the segments up to the first frame header, which holds the size.
std::optional<Size> jpegSize(std::string_view bytes) {
    // Starts behind the two-byte signature; each round needs four bytes, for a marker and its
    // segment's length.
    for (size_t at = 2; at + 4 <= bytes.size();) {
        if (bytes[at] != '\xff') return std::nullopt;
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xff) {
            ++at;
            continue;
        }
        // The three exceptions lie in the frame range but mark tables or a reserved segment.
        const bool isFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (isFrame) {
            if (at + 9 > bytes.size()) return std::nullopt;
            // Height comes first in the frame header, after the length and one precision byte.
            return sizeOf(numberAt(bytes, at + 7, 2), numberAt(bytes, at + 5, 2));
        }
        // The length counts its own two bytes but not the marker's: 16 moves on by 18.
        at += 2 + static_cast<size_t>(numberAt(bytes, at + 2, 2));
    }
    return std::nullopt;
}

/// "a PNG or JPEG": the allowed types, as people know them, in a fixed order.
std::string namesOf(std::initializer_list<std::string_view> types) {
    static constexpr std::pair<std::string_view, std::string_view> known[]{{"image/png", "PNG"},
                                                                           {"image/jpeg", "JPEG"},
                                                                           {"image/webp", "WebP"},
                                                                           {"image/gif", "GIF"},
                                                                           {"image/svg+xml", "SVG"}};
    std::vector<std::string_view> names;
    for (const auto& [type, name] : known) {
        if (std::ranges::count(types, type) > 0) names.push_back(name);
    }
    std::string text = "a ";
    for (size_t index = 0; index < names.size(); ++index) {
        if (index > 0) text += index + 1 == names.size() ? " or " : ", ";
        text += names[index];
    }
    return text;
}

Size rounded(double width, double height) {
    return {static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))};
}

}  // namespace

Size Size::narrowedTo(int limit) const {
    if (width <= limit) return *this;
    // Multiplied in 64 bits, as height times limit can overflow an int. 4000 by 3000 at 480 gives
    // 360; 10000 by 5 would give 0, so 1 is the least.
    return {limit, std::max(1, static_cast<int>(int64_t{height} * limit / width))};
}

Result<Picture> decodeDataURL(std::string_view url, size_t maxBytes,
                              std::initializer_list<std::string_view> allowedTypes) {
    static constexpr ErrorKind tooLarge{"This image is too large.", "TOO_LARGE"};
    const auto isBase64 = [](char c) { return isAsciiAlphanumeric(c) || c == '+' || c == '/' || c == '='; };

    const auto [head, digits, found] = splitOnce(url, ";base64,");
    const std::string_view type = withoutPrefix(head, "data:");
    if (type == head || std::ranges::count(allowedTypes, type) == 0 || digits.empty() ||
        !std::ranges::all_of(digits, isBase64)) {
        return Error::refusal("UNSUPPORTED", "Use " + namesOf(allowedTypes) + " image.");
    }
    // Refuses long text before decoding it. The estimate can exceed the true size by two padding
    // bytes, hence the slack: with a limit of 4, eight digits count as 6 and pass, and the exact
    // check follows.
    if (digits.size() / 4 * 3 > maxBytes + 3) return tooLarge;
    auto bytes = decodeBase64(digits);
    if (!bytes) return Error::refusal("UNSUPPORTED", "The image data is corrupt.");
    if (bytes->size() > maxBytes) return tooLarge;
    return Picture{std::string(type), *std::move(bytes)};
}

std::string encodeDataURL(std::string_view mediaType, std::string_view bytes) {
    return "data:" + std::string(mediaType) + ";base64," + encodeBase64(bytes);
}

std::string_view detectMediaType(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes.starts_with("\xff\xd8")) return "image/jpeg";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
    if (bytes.size() > 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    return "application/octet-stream";
}

std::optional<Size> declaredSize(std::string_view bytes) {
    const std::string_view type = detectMediaType(bytes);
    if (type == "image/png" && bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR") {
        return sizeOf(numberAt(bytes, 16, 4), numberAt(bytes, 20, 4));
    }
    if (type == "image/gif" && bytes.size() >= 10) {
        return sizeOf(numberAt(bytes, 6, 2, true), numberAt(bytes, 8, 2, true));
    }
    if (type == "image/jpeg") return jpegSize(bytes);
    // Of the three kinds of WebP, only the simple lossy one can write down a size of 0.
    if (type == "image/webp" && bytes.size() >= 30 && bytes.substr(12, 4) == "VP8 ") {
        // The low 14 bits are the size; the top two are a scaling hint.
        return sizeOf(numberAt(bytes, 26, 2, true) & 0x3fff, numberAt(bytes, 28, 2, true) & 0x3fff);
    }
    return std::nullopt;
}

Size svgPixelSize(std::string_view svg) {
    static const RE2 viewBox(R"((?i)\bviewBox\s*=\s*["']?\s*[-\d.]+[,\s]+[-\d.]+[,\s]+([-\d.]+)[,\s]+([-\d.]+))",
                             RE2::Latin1);
    // Not after a hyphen: "stroke-width" and "line-height" are no sizes.
    static const RE2 widthAttribute(R"((?i)(?:^|[^\w-])width\s*=\s*["']?([0-9.]+))", RE2::Latin1);
    static const RE2 heightAttribute(R"((?i)(?:^|[^\w-])height\s*=\s*["']?([0-9.]+))", RE2::Latin1);

    if (std::string width, height; RE2::PartialMatch(svg, viewBox, &width, &height)) {
        // A view box with a zero side falls through to the attributes.
        if (parseSVGFloat(width) > 0 && parseSVGFloat(height) > 0)
            return rounded(parseSVGFloat(width), parseSVGFloat(height));
    }
    const double width = firstNumber(svg, widthAttribute);
    const double height = firstNumber(svg, heightAttribute);
    // A width alone makes a square; a height alone is ignored.
    return width > 0 ? rounded(width, height > 0 ? height : width) : Size{512, 512};
}

}  // namespace orvane::imaging
