#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::html {

struct Token {
    enum class Kind { text, startTag, endTag };
    Kind kind = Kind::text;
    std::string_view text;  ///< As written, with its character references.
    std::string name;       ///< A tag's, in lower case.
    bool selfClosing = false;
};

/// Divides any bytes into text and tags as HTML5 does, dropping attributes, comments and declarations. It never
/// goes back, and the input outlives it.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view input) : rest_(input) {}

    /// None at the end.
    std::optional<Token> next();
    /// After the start tag of an element that holds no markup, such as a script: all up to its end tag.
    std::string_view rawText(std::string_view name);

private:
    std::string_view take(size_t count);
    void skipPast(std::string_view end);
    void skipComment();
    std::optional<Token> readTag(Token::Kind kind);

    std::string_view rest_;
};

}  // namespace orvane::html
