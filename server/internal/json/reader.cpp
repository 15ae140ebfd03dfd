/*
 * Scans JSON text with one forward position. Containers are walked by enter and then repeated
 * calls of next, and skipValue drives the same steps over a whole value. Errors are not returned
 * step by step: fail keeps the first one and cuts the text at the current position, so each later
 * accept finds the end and the loops run out. Views that are returned point into the caller's
 * text.
 */
#include "json/reader.h"

#include <fmt/core.h>

#include <algorithm>
#include <bitset>
#include <charconv>

#include "base/text.h"

namespace orvane::json {

char Reader::upcoming() {
    for (; position_ < text_.size(); ++position_) {
        const char c = text_[position_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    }
    return '\0';
}

void Reader::fail(std::string description) {
    // An empty description would not register, because failed() only looks at whether failure_ has
    // text.
    if (!failed()) failure_ = std::move(description);
    text_ = text_.substr(0, position_);
}

void Reader::failHere() {
    if (position_ >= text_.size()) return fail(text_.empty() ? "EOF" : "unexpected end of JSON input");
    fail(fmt::format("invalid character {} at offset {}", quote(text_.substr(position_, 1)), position_));
}

Result<> Reader::status() const {
    if (failed()) return Error(failure_);
    return {};
}

bool Reader::accept(char expected) {
    if (position_ >= text_.size() || text_[position_] != expected) return false;
    ++position_;
    return true;
}

void Reader::expect(char expected) {
    upcoming();
    if (!accept(expected)) failHere();
}

void Reader::expectWord(std::string_view word) {
    // all_of stops at the first letter that differs, so the reported offset is that of the wrong
    // byte: 3 for nulx at the start of the text.
    if (!std::ranges::all_of(word, [this](char letter) { return accept(letter); })) failHere();
}

void Reader::expectEnd() {
    upcoming();
    if (position_ < text_.size()) failHere();
}

Kind Reader::peek() {
    switch (const char c = upcoming()) {
        case 'n': return Kind::null;
        case 't':
        case 'f': return Kind::boolean;
        case '"': return Kind::string;
        case '[': return Kind::array;
        case '{': return Kind::object;
        default:
            if (c == '-' || isAsciiDigit(c)) return Kind::number;
            failHere();
            return Kind::invalid;
    }
}

bool Reader::readBoolean() {
    const bool value = upcoming() == 't';
    expectWord(value ? "true" : "false");
    return value;
}

bool Reader::acceptDigits() {
    const size_t start = position_;
    while (position_ < text_.size() && isAsciiDigit(text_[position_])) ++position_;
    return position_ > start;
}

std::string_view Reader::readNumber() {
    upcoming();
    const size_t start = position_;
    accept('-');
    // A leading zero stands alone: 01 reads as 0, and the 1 is left to fail at whatever the caller
    // expects next.
    bool sound = accept('0') || acceptDigits();
    if (sound && accept('.')) sound = acceptDigits();
    if (sound && (accept('e') || accept('E'))) {
        if (!accept('+')) accept('-');
        sound = acceptDigits();
    }
    if (!sound) failHere();
    return failed() ? std::string_view() : text_.substr(start, position_ - start);
}

char32_t Reader::scanHexDigits() {
    const std::string_view digits = text_.substr(position_, 4);
    unsigned unit = 0;
    const char* end = std::from_chars(digits.data(), digits.data() + digits.size(), unit, 16).ptr;
    position_ += static_cast<size_t>(end - digits.data());
    if (end - digits.data() != 4) failHere();
    return unit;
}

char32_t Reader::scanEscape() {
    constexpr std::string_view letters = "\"\\/bfnrt";
    constexpr std::u32string_view meanings = U"\"\\/\b\f\n\r\t";
    for (size_t i = 0; i < letters.size(); ++i) {
        if (accept(letters[i])) return meanings[i];
    }
    expectWord("u");
    const char32_t unit = scanHexDigits();
    if (unit < 0xD800 || unit > 0xDFFF) return unit;

    const size_t afterFirst = position_;
    if (unit < 0xDC00 && accept('\\') && accept('u')) {
        const char32_t low = scanHexDigits();
        if (low >= 0xDC00 && low <= 0xDFFF) return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    if (!failed()) position_ = afterFirst;
    ++repairs_;
    return replacementCharacter;
}

void Reader::scanString(std::string* decoded) {
    expect('"');
    while (true) {
        const size_t start = position_;
        size_t end = start;
        unsigned seen = 0;
        for (; end < text_.size(); ++end) {
            const auto c = static_cast<unsigned char>(text_[end]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            seen |= c;
        }
        position_ = end;
        if (decoded != nullptr) {
            const std::string_view run = text_.substr(start, end - start);
            // seen is the OR of the run's bytes, so below 0x80 the run is pure ASCII and needs no
            // repair.
            if (seen < 0x80) {
                decoded->append(run);
            } else {
                // Each byte that is not UTF-8 grows to the three of U+FFFD, and nothing else changes size.
                const std::string repaired = repairUtf8(run);
                repairs_ += (repaired.size() - run.size()) / 2;
                decoded->append(repaired);
            }
        }
        if (accept('"')) return;
        // Besides a quote and a backslash, the scan stops only at a raw control character or the
        // end of the text, and both are errors.
        if (!accept('\\')) return failHere();
        const char32_t character = scanEscape();
        if (decoded != nullptr) appendCharacter(*decoded, character);
    }
}

std::string Reader::readString() {
    std::string decoded;
    scanString(&decoded);
    return decoded;
}

void Reader::enter(char opening) {
    expect(opening);
    if (++depth_ > std::min(depthLimit_, maxDepth)) fail("exceeded max depth");
    justEntered_ = true;
}

// A comma is due before each element but the first. A trailing comma, as in [1,], passes here and
// fails when the caller then reads a value and meets the bracket.
bool Reader::next(char closing) {
    const bool first = std::exchange(justEntered_, false);
    if (upcoming() == closing) {
        ++position_;
        --depth_;
        return false;
    }
    if (!first) expect(',');
    return !failed();
}

bool Reader::nextMember(std::string& name) {
    if (!next('}')) return false;
    name.clear();
    scanString(&name);
    expect(':');
    return !failed();
}

std::string_view Reader::skipValue() {
    upcoming();
    const size_t start = position_;
    // One bit per open container takes the place of recursion. The extra bit is for the container
    // that breaks the depth limit: enter fails, but its kind is still stored, at index 512 at
    // most.
    std::bitset<maxDepth + 1> isObject;
    size_t open = 0;
    do {
        switch (const Kind kind = peek()) {
            case Kind::null: expectWord("null"); break;
            case Kind::boolean: readBoolean(); break;
            case Kind::number: readNumber(); break;
            case Kind::string: scanString(nullptr); break;
            case Kind::array:
            case Kind::object:
                enter(kind == Kind::object ? '{' : '[');
                isObject[open++] = kind == Kind::object;
                break;
            case Kind::invalid: break;
        }
        while (open > 0 && !next(isObject[open - 1] ? '}' : ']')) --open;
        // An object goes on with a name, which is taken here so that the loop starts again at a
        // value. In {"a":[1]} the 1 is followed by two closings, which bring open from 2 to 0.
        if (open > 0 && isObject[open - 1]) {
            scanString(nullptr);
            expect(':');
        }
    } while (open > 0);
    return failed() ? std::string_view() : text_.substr(start, position_ - start);
}

bool isValid(std::string_view text) {
    Reader reader(text);
    reader.skipValue();
    reader.expectEnd();
    return !reader.failed();
}

}  // namespace orvane::json
