/*
 * Keeps header lines in a vector that lookups scan in order, and reads or writes the finer syntax
 * inside header values. The lookups, removal and the token search share one case-blind name test,
 * so they agree on which lines belong to a name. The free functions take values such as
 * Content-Type apart, and the cookie code builds a value that setCookie adds as a line of its own.
 */
#include "http/headers.h"

#include <fmt/core.h>
#include <re2/re2.h>

#include <algorithm>

#include "base/text.h"

namespace orvane::http {
namespace {

// The predicate holds a view, so the text behind `name` has to outlive its use.
auto named(std::string_view name) {
    return [name](const Headers::Line& line) { return equalAsciiFold(line.name, name); };
}

}  // namespace

std::string_view Headers::get(std::string_view name) const {
    const auto line = std::ranges::find_if(lines_, named(name));
    return line != lines_.end() ? std::string_view(line->value) : std::string_view();
}

std::vector<std::string_view> Headers::getAll(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const Line& line : lines_) {
        if (named(name)(line)) values.emplace_back(line.value);
    }
    return values;
}

bool Headers::has(std::string_view name) const { return std::ranges::any_of(lines_, named(name)); }

bool Headers::hasToken(std::string_view name, std::string_view token) const {
    return std::ranges::any_of(splitList(join(getAll(name), ",")),
                               [&](const std::string& item) { return equalAsciiFold(item, token); });
}

void Headers::set(std::string_view name, std::string_view value) {
    Line line(name, value);  // Copied first: either view may point into a line that is about to go.
    // Goes by the copy's name, since `name` itself may view a line being erased. The new line
    // lands at the end, whatever place the old ones had.
    remove(line.name);
    lines_.push_back(std::move(line));
}

void Headers::remove(std::string_view name) { std::erase_if(lines_, named(name)); }

bool Headers::isSafe() const {
    return std::ranges::all_of(lines_, [](const Line& line) {
        return isToken(line.name) && !line.value.contains('\r') && !line.value.contains('\n') &&
               !line.value.contains('\0');
    });
}

bool isToken(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return isAsciiAlphanumeric(c) || std::string_view("-!#$%&'*+.^_`|~").contains(c);
    });
}

std::string mediaType(std::string_view contentType) { return toLower(trim(splitOnce(contentType, ";").before)); }

std::string headerParameter(std::string_view value, std::string_view name) {
    // Each match starts at a semicolon, so the leading type is passed over. In `form-data;
    // name="a;b"` the quoted branch takes a;b whole, whereas a bare value stops at a semicolon or
    // a space.
    static const RE2 parameter(R"re(;\s*([^=;\s]+)\s*=\s*(?:"([^"]*)"|([^;\s]*)))re", RE2::Latin1);
    re2::StringPiece rest(value);
    for (std::string key, quoted, bare; RE2::FindAndConsume(&rest, parameter, &key, &quoted, &bare);) {
        // One of the two branches matched and the other is empty, so joining them gives the value.
        if (equalAsciiFold(key, name)) return quoted + bare;
    }
    return "";
}

std::string Cookie::text() const {
    // These bytes would end the value or start an attribute of their own.
    const auto sanitized = [](std::string part) {
        std::erase_if(part, [](char c) { return c <= ' ' || c == 0x7F || c == ';' || c == '"' || c == '\\'; });
        return part;
    };
    // Name "a" with value "b;c" and the defaults gives "a=bc; Path=/; HttpOnly; SameSite=Lax".
    std::string line = fmt::format("{}={}; Path={}", sanitized(name), sanitized(value), sanitized(path));
    if (maxAge) line += fmt::format("; Max-Age={}", maxAge->count());
    line += secure ? "; HttpOnly; Secure" : "; HttpOnly";
    switch (sameSite) {
        case SameSite::lax: return line + "; SameSite=Lax";
        case SameSite::strict: return line + "; SameSite=Strict";
        case SameSite::none: return line + "; SameSite=None";
    }
    return line;
}

}  // namespace orvane::http
