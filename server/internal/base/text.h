#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// Text is UTF-8. A "character" is a code point, and a byte that belongs to no valid sequence counts
/// as one character, U+FFFD. Functions that return a view return part of their argument.
namespace orvane {

inline constexpr char32_t replacementCharacter = 0xFFFD;

/// Removes the first character from `text`, which must not be empty, and returns it.
char32_t takeCharacter(std::string_view& text);
void appendCharacter(std::string& text, char32_t character);

bool isSpace(char32_t character);
bool isLetter(char32_t character);
bool isDigit(char32_t character);
bool isControl(char32_t character);

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiAlphanumeric(char c) { return isAsciiDigit(c) || isAsciiLetter(c); }
constexpr bool isAsciiControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }
constexpr char toAsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

size_t countCharacters(std::string_view text);
/// The first `count` characters.
std::string_view cutCharacters(std::string_view text, size_t count);
/// At most the first `count` bytes, never splitting a character.
std::string_view cutBytes(std::string_view text, size_t count);

bool isValidUtf8(std::string_view text);
/// Each invalid byte becomes U+FFFD.
std::string repairUtf8(std::string_view text);
/// Like `repairUtf8`, and NUL becomes U+FFFD too: text that PostgreSQL accepts.
std::string storableText(std::string_view text);
/// Like `storableText`, and every other control character (U+0001 to U+001F, U+007F to U+009F) becomes a space:
/// for a name that comes from elsewhere, such as an identity provider, which is taken rather than refused but
/// goes into the lines of mails and headers.
std::string storableName(std::string_view text);

/// Text as a client sent it: what it decoded to, and whether decoding had to put U+FFFD in place of bytes
/// that are not UTF-8 or of a lone surrogate. A U+FFFD that was sent as such is not a repair.
struct SentText {
    std::string text;
    bool repaired = false;
};

/// How a name's white space is tidied: only at its ends, or also each run inside made one space.
enum class Spacing { trimmed, collapsed };

/// The one check of a name that a person gives (their own, a team's, a version's, a Brand Kit's): tidied, it
/// must hold 1 to `maxCharacters` characters and, within the white space trimmed off its ends, no control
/// character (U+0000 to U+001F, U+007F to U+009F: a tab or line break inside too, even where runs of space are
/// collapsed). It must be stored as it was sent, so it may hold nothing that was repaired or is not UTF-8. None
/// when it fails; each caller answers with its own message.
std::optional<std::string> givenName(const SentText& name, size_t maxCharacters, Spacing spacing = Spacing::trimmed);

/// Without Unicode white space at either end.
std::string_view trim(std::string_view text);
/// Without any of the bytes in `bytes` at the start, or at the end.
std::string_view trimStart(std::string_view text, std::string_view bytes);
std::string_view trimEnd(std::string_view text, std::string_view bytes);
/// Without one `prefix` or `suffix`, when it is there.
std::string_view withoutPrefix(std::string_view text, std::string_view prefix);
std::string_view withoutSuffix(std::string_view text, std::string_view suffix);

std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
/// Equal under Unicode simple case folding.
bool equalFold(std::string_view left, std::string_view right);
/// Equal but for ASCII case: for protocol words, where "K" must not match the Kelvin sign.
bool equalAsciiFold(std::string_view left, std::string_view right);

inline bool containsAny(std::string_view text, std::string_view bytes) {
    return text.find_first_of(bytes) != std::string_view::npos;
}

struct Halves {
    std::string_view before;
    std::string_view after;
    bool found;
};
/// The text around the first `separator`; without one, everything is `before`.
Halves splitOnce(std::string_view text, std::string_view separator);
/// Every piece between separators, empty ones included.
std::vector<std::string_view> split(std::string_view text, std::string_view separator);
/// The runs between white space.
std::vector<std::string_view> splitWords(std::string_view text);
/// The words, joined by single spaces.
std::string collapseSpace(std::string_view text);
/// The trimmed, non-empty items of a comma-separated list.
std::vector<std::string> splitList(std::string_view text);

template <class Range>
std::string join(const Range& pieces, std::string_view separator) {
    std::string joined;
    std::string_view gap;
    for (const auto& piece : pieces) {
        joined.append(gap).append(piece);
        gap = separator;
    }
    return joined;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

/// In double quotes, with backslash escapes for quotes and whatever is not printable.
std::string quote(std::string_view text);
/// Safe inside HTML text and quoted attributes.
std::string escapeHtml(std::string_view text);

/// An optional sign and decimal digits, nothing else; none when that is not so or it overflows.
std::optional<int64_t> parseInteger(std::string_view text);
/// A finite decimal number that takes up the whole text.
std::optional<double> parseNumber(std::string_view text);

}  // namespace orvane
