/*
 * Appends strings, numbers and ready-made JSON to a caller's buffer in compact form. Both text
 * paths work through a shrinking view: copyRun moves the bytes that need no change in one append,
 * then takeCharacter removes one character that needs a decision, until nothing is left. A
 * character is escaped only if isPlain refuses it and writeCharacter has a form for it, so the two
 * must agree.
 */
#include "json/encode.h"

#include <fmt/core.h>

#include <array>
#include <charconv>
#include <cmath>

#include "base/text.h"

namespace orvane::json {
namespace {

bool isPlain(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

/// Moves the leading bytes that need no thought from `text` to `out`; false when nothing is left.
template <class Predicate>
bool copyRun(std::string& out, std::string_view& text, Predicate isOrdinary) {
    const auto length = static_cast<size_t>(std::ranges::find_if_not(text, isOrdinary) - text.begin());
    out += text.substr(0, length);
    text.remove_prefix(length);
    return !text.empty();
}

void writeCharacter(std::string& out, char32_t character) {
    constexpr std::u32string_view named = U"\"\\\b\f\n\r\t";
    // Each letter stands at the index of its character in named: a newline is found at 4, and
    // letters[4] is n.
    constexpr std::string_view letters = "\"\\bfnrt";
    if (const size_t at = named.find(character); at != std::u32string_view::npos) {
        out.append(1, '\\').append(1, letters[at]);
    } else if (character < 0x80 || character == 0x2028 || character == 0x2029) {
        out += fmt::format("\\u{:04x}", static_cast<uint32_t>(character));
    } else {
        appendCharacter(out, character);
    }
}

}  // namespace

void writeString(std::string& out, std::string_view text) {
    out += '"';
    while (copyRun(out, text, [](char c) { return isPlain(c); })) writeCharacter(out, takeCharacter(text));
    out += '"';
}

void writeNumber(std::string& out, double number) {
    if (!std::isfinite(number)) return write(out, nullptr);
    const double size = std::abs(number);
    // Zero is kept out of the scientific form, which would make it 0e+00. Within these bounds the
    // fixed form needs at most 25 characters, so either form fits the buffer.
    const bool extreme = size != 0 && (size < 1e-6 || size >= 1e21);
    std::array<char, 40> buffer{};
    const auto format = extreme ? std::chars_format::scientific : std::chars_format::fixed;
    out.append(buffer.data(), std::to_chars(buffer.begin(), buffer.end(), number, format).ptr);
}

void writeCompacted(std::string& out, std::string_view json) {
    bool inString = false;
    // A space is plain to isPlain but must end the run here, since only inString tells whether it
    // is text or layout.
    while (copyRun(out, json, [](char c) { return c != ' ' && isPlain(c); })) {
        const char32_t character = takeCharacter(json);
        if (character == '"') {
            inString = !inString;
            out += '"';
        } else if (character == '\\') {
            out += '\\';
            // Taking the escaped character along with its backslash keeps an escaped quote from
            // toggling inString.
            if (!json.empty()) appendCharacter(out, takeCharacter(json));
        } else if (inString && character == ' ') {
            out += ' ';
        } else if (inString) {
            writeCharacter(out, character);
        }
    }
}

}  // namespace orvane::json
