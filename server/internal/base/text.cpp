#include "base/text.h"

#include <fmt/core.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace orvane {
namespace {

utf8proc_category_t categoryOf(char32_t character) { return utf8proc_category(static_cast<int32_t>(character)); }

char32_t lower(char32_t character) { return static_cast<char32_t>(utf8proc_tolower(static_cast<int32_t>(character))); }

char32_t upper(char32_t character) {
    // The library maps the sharp s to its capital, which Unicode's simple mapping does not.
    return character == U'ß' ? character : static_cast<char32_t>(utf8proc_toupper(static_cast<int32_t>(character)));
}

char32_t fold(char32_t character) {
    // The Turkish dotted and dotless i fold only to themselves.
    return character == U'İ' || character == U'ı' ? character : lower(upper(character));
}

bool isPrintable(char32_t character) {
    const auto category = categoryOf(character);
    return character == ' ' || (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO);
}

bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

/// Whether `takeCharacter`, having taken `length` bytes, met an invalid byte and not a real U+FFFD.
bool wasInvalid(char32_t character, size_t length) { return character == replacementCharacter && length == 1; }

template <class Mapping>
std::string mapCharacters(std::string_view text, Mapping mapping) {
    std::string mapped;
    mapped.reserve(text.size());
    while (!text.empty()) appendCharacter(mapped, mapping(takeCharacter(text)));
    return mapped;
}

template <class Number>
std::optional<Number> parseWhole(std::string_view text) {
    if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
    Number number{};
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

}  // namespace

char32_t takeCharacter(std::string_view& text) {
    int32_t character = static_cast<unsigned char>(text.front());
    utf8proc_ssize_t length = 1;
    if (character >= 0x80) {
        length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                  static_cast<utf8proc_ssize_t>(text.size()), &character);
    }
    text.remove_prefix(length > 0 ? static_cast<size_t>(length) : 1);
    return length > 0 ? static_cast<char32_t>(character) : replacementCharacter;
}

void appendCharacter(std::string& text, char32_t character) {
    if (character < 0x80) return text.push_back(static_cast<char>(character));
    auto code = static_cast<int32_t>(character);
    if (!utf8proc_codepoint_valid(code)) code = replacementCharacter;
    std::array<utf8proc_uint8_t, 4> bytes{};
    text.append(bytes.begin(), bytes.begin() + utf8proc_encode_char(code, bytes.data()));
}

bool isSpace(char32_t character) {
    if (character < 0x80) return character == ' ' || (character >= '\t' && character <= '\r');
    const auto category = categoryOf(character);
    return character == 0x85 || (category >= UTF8PROC_CATEGORY_ZS && category <= UTF8PROC_CATEGORY_ZP);
}

bool isLetter(char32_t character) {
    const auto category = categoryOf(character);
    return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}

bool isDigit(char32_t character) { return categoryOf(character) == UTF8PROC_CATEGORY_ND; }
bool isControl(char32_t character) { return categoryOf(character) == UTF8PROC_CATEGORY_CC; }

size_t countCharacters(std::string_view text) {
    size_t count = 0;
    for (; !text.empty(); ++count) takeCharacter(text);
    return count;
}

std::string_view cutCharacters(std::string_view text, size_t count) {
    std::string_view rest = text;
    for (; count > 0 && !rest.empty(); --count) takeCharacter(rest);
    return text.substr(0, text.size() - rest.size());
}

std::string_view cutBytes(std::string_view text, size_t count) {
    if (text.size() <= count) return text;
    for (int steps = 0; steps < 3 && count > 0 && isContinuation(text[count]); ++steps) --count;
    return text.substr(0, count);
}

bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        const size_t before = text.size();
        const char32_t character = takeCharacter(text);
        if (wasInvalid(character, before - text.size())) return false;
    }
    return true;
}

std::string repairUtf8(std::string_view text) {
    return mapCharacters(text, [](char32_t character) { return character; });
}

std::string storableText(std::string_view text) {
    return mapCharacters(text, [](char32_t character) { return character == 0 ? replacementCharacter : character; });
}

std::string storableName(std::string_view text) {
    return mapCharacters(text, [](char32_t character) {
        if (character == 0) return replacementCharacter;
        return isControl(character) ? U' ' : character;
    });
}

std::optional<std::string> givenName(const SentText& name, size_t maxCharacters, Spacing spacing) {
    if (name.repaired || name.text.contains('\0') || !isValidUtf8(name.text)) return std::nullopt;
    // Tested before collapsing, which would turn a line break inside into a space: names go into the lines of
    // mails and headers, where a break would begin a line of the sender's choosing.
    const std::string_view trimmed = trim(name.text);
    for (std::string_view rest = trimmed; !rest.empty();) {
        if (isControl(takeCharacter(rest))) return std::nullopt;
    }
    std::string tidy = spacing == Spacing::collapsed ? collapseSpace(trimmed) : std::string(trimmed);
    const size_t length = countCharacters(tidy);
    if (length == 0 || length > maxCharacters) return std::nullopt;
    return tidy;
}

std::string_view trim(std::string_view text) {
    for (std::string_view rest = text; !rest.empty() && isSpace(takeCharacter(rest));) text = rest;
    while (!text.empty()) {
        const size_t start = cutBytes(text, text.size() - 1).size();
        std::string_view last = text.substr(start);
        if (!isSpace(takeCharacter(last)) || !last.empty()) break;
        text = text.substr(0, start);
    }
    return text;
}

std::string_view trimStart(std::string_view text, std::string_view bytes) {
    return text.substr(std::min(text.find_first_not_of(bytes), text.size()));
}

std::string_view trimEnd(std::string_view text, std::string_view bytes) {
    return text.substr(0, text.find_last_not_of(bytes) + 1);
}

std::string_view withoutPrefix(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

std::string_view withoutSuffix(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix) ? text.substr(0, text.size() - suffix.size()) : text;
}

std::string toLower(std::string_view text) { return mapCharacters(text, lower); }
std::string toUpper(std::string_view text) { return mapCharacters(text, upper); }

bool equalFold(std::string_view left, std::string_view right) {
    while (!left.empty() && !right.empty()) {
        if (fold(takeCharacter(left)) != fold(takeCharacter(right))) return false;
    }
    return left.empty() && right.empty();
}

bool equalAsciiFold(std::string_view left, std::string_view right) {
    return std::ranges::equal(left, right, {}, toAsciiLower, toAsciiLower);
}

Halves splitOnce(std::string_view text, std::string_view separator) {
    const size_t at = text.find(separator);
    if (at == std::string_view::npos) return {text, {}, false};
    return {text.substr(0, at), text.substr(at + separator.size()), true};
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto [piece, rest, found] = splitOnce(text, separator);
        pieces.push_back(piece);
        if (!found) return pieces;
        text = rest;
    }
}

std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> words;
    const char* start = text.data();
    while (!text.empty()) {
        const char* here = text.data();
        if (!isSpace(takeCharacter(text))) continue;
        if (start != here) words.emplace_back(start, here);
        start = text.data();
    }
    if (start != text.data()) words.emplace_back(start, text.data());
    return words;
}

std::string collapseSpace(std::string_view text) {
    std::string collapsed;
    bool afterSpace = false;
    for (text = trim(text); !text.empty();) {
        const std::string_view before = text;
        const bool space = isSpace(takeCharacter(text));
        if (!space) collapsed.append(afterSpace ? " " : "").append(before.substr(0, before.size() - text.size()));
        afterSpace = space;
    }
    return collapsed;
}

std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> items;
    for (const std::string_view piece : split(text, ",")) {
        if (const auto item = trim(piece); !item.empty()) items.emplace_back(item);
    }
    return items;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    return from.empty() ? std::string(text) : join(split(text, from), to);
}

std::string quote(std::string_view text) {
    constexpr std::u32string_view escaped = U"\"\\\a\b\f\n\r\t\v";
    constexpr std::string_view letters = "\"\\abfnrtv";
    std::string quoted = "\"";
    while (!text.empty()) {
        const std::string_view before = text;
        const char32_t character = takeCharacter(text);
        const bool invalid = wasInvalid(character, before.size() - text.size());
        if (const size_t at = escaped.find(character); at != std::u32string_view::npos) {
            quoted.append(1, '\\').append(1, letters[at]);
        } else if (!invalid && isPrintable(character)) {
            appendCharacter(quoted, character);
        } else if (invalid || character < 0x80) {
            quoted += fmt::format("\\x{:02x}", static_cast<unsigned char>(before.front()));
        } else {
            const auto code = static_cast<uint32_t>(character);
            quoted += code < 0x10000 ? fmt::format("\\u{:04x}", code) : fmt::format("\\U{:08x}", code);
        }
    }
    return quoted + '"';
}

std::string escapeHtml(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '\'': escaped += "&#39;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&#34;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::optional<int64_t> parseInteger(std::string_view text) { return parseWhole<int64_t>(text); }

std::optional<double> parseNumber(std::string_view text) {
    const auto number = parseWhole<double>(text);
    return number && std::isfinite(*number) ? number : std::nullopt;
}

}  // namespace orvane
