#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::json {

/// How deep a client's JSON may nest.
inline constexpr int maxRequestDepth = 256;
/// How deep any JSON may nest. The margin over `maxRequestDepth` keeps whatever was accepted readable
/// after it has been wrapped in a document, a batch list or an event.
inline constexpr int maxDepth = 512;

enum class Kind { null, boolean, number, string, array, object, invalid };

/// Walks JSON text once, without building anything. The text outlives the reader.
///
/// The first syntax error sticks: from then on `peek` says `invalid`, loops end and reads are empty, so
/// callers check `status` once at the end.
///
///     for (reader.enterObject(); reader.nextMember(name);) members[name] = reader.skipValue();
class Reader {
public:
    explicit Reader(std::string_view text, int depthLimit = maxDepth) : text_(text), depthLimit_(depthLimit) {}

    /// The kind of the value that comes next.
    Kind peek();

    bool readBoolean();
    /// The number as written.
    std::string_view readNumber();
    /// Invalid UTF-8 and lone surrogates become U+FFFD.
    std::string readString();
    /// Checks the next value, of any kind, and returns its exact text.
    std::string_view skipValue();

    void enterObject() { enter('{'); }
    /// Reads the next member's name, after which its value must be read; false at the object's end.
    bool nextMember(std::string& name);
    void enterArray() { enter('['); }
    /// Whether another element follows, which must then be read.
    bool nextElement() { return next(']'); }

    /// Fails unless only white space is left.
    void expectEnd();

    bool failed() const { return !failure_.empty(); }
    Result<> status() const;
    /// How many bytes have been read.
    size_t position() const { return position_; }
    /// How many characters of the strings read or skipped so far have become U+FFFD, for they were bytes that
    /// are not UTF-8 or lone surrogates. A U+FFFD in the text itself is none of them.
    size_t repairs() const { return repairs_; }

private:
    /// The next byte that is not white space, without taking it; NUL at the end or after a failure.
    char upcoming();
    bool accept(char expected);
    void expect(char expected);
    void expectWord(std::string_view word);
    bool acceptDigits();
    void enter(char opening);
    bool next(char closing);
    /// Reads a string, into `decoded` unless that is null.
    void scanString(std::string* decoded);
    char32_t scanEscape();
    char32_t scanHexDigits();
    void failHere();
    void fail(std::string description);

    std::string_view text_;
    size_t position_ = 0;
    int depth_ = 0;
    int depthLimit_;
    bool justEntered_ = false;
    size_t repairs_ = 0;
    std::string failure_;
};

/// Whether `text` is exactly one JSON value.
bool isValid(std::string_view text);

}  // namespace orvane::json
