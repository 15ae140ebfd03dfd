/*
 * Cuts HTML into text runs and tags in one forward pass, by shortening `rest_` from the front.
 * `next` hands out the text before the next markup, passes a tag on to `readTag`, and drops
 * comments and declarations. The views it returns point into the input; only tag names are copied.
 * After the start tag of an element without markup the caller has to use `rawText` before `next`,
 * or the content would be read as tags.
 */
#include "html/tokenizer.h"

#include <algorithm>

#include "base/text.h"

namespace orvane::html {
namespace {

constexpr std::string_view space = " \t\n\f\r";
constexpr std::string_view nameEnd = " \t\n\f\r/>";
constexpr size_t nowhere = std::string_view::npos;

/// A "<" that is followed by anything else, as in "a < b", is text.
size_t findMarkup(std::string_view text) {
    // A "<" at the very end is text too, so after a hit there is a following character to look at.
    for (size_t at = text.find('<'); at != nowhere && at + 1 < text.size(); at = text.find('<', at + 1)) {
        const char following = text[at + 1];
        if (isAsciiLetter(following) || following == '/' || following == '!' || following == '?') return at;
    }
    return nowhere;
}

}  // namespace

std::optional<Token> Tokenizer::next() {
    while (!rest_.empty()) {
        if (const size_t markup = findMarkup(rest_); markup != 0) return Token{.text = take(markup)};
        take(1);
        if (isAsciiLetter(rest_.front())) return readTag(Token::Kind::startTag);
        if (rest_.size() > 1 && rest_.front() == '/' && isAsciiLetter(rest_[1])) {
            take(1);
            return readTag(Token::Kind::endTag);
        }
        rest_.starts_with("!--") ? skipComment() : skipPast(">");
    }
    return std::nullopt;
}

std::string_view Tokenizer::rawText(std::string_view name) {
    for (size_t at = rest_.find("</"); at != nowhere; at = rest_.find("</", at + 2)) {
        const std::string_view tag = rest_.substr(at + 2, name.size() + 1);
        // The name has to end here: "</scripts" does not close a script. The end tag itself is
        // left for `next`.
        if (tag.size() > name.size() && nameEnd.contains(tag.back()) &&
            equalAsciiFold(tag.substr(0, name.size()), name)) {
            return take(at);
        }
    }
    return take(nowhere);
}

std::string_view Tokenizer::take(size_t count) {
    const std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(taken.size());
    return taken;
}

void Tokenizer::skipPast(std::string_view end) { rest_ = splitOnce(rest_, end).after; }

void Tokenizer::skipComment() {
    // The opening dashes count too: "<!-->" is a whole comment.
    size_t end = rest_.find('>');
    while (end != nowhere && !rest_.substr(0, end).ends_with("--") && !rest_.substr(1, end - 1).ends_with("--!")) {
        end = rest_.find('>', end + 1);
    }
    take(end);
    take(1);
}

std::optional<Token> Tokenizer::readTag(Token::Kind kind) {
    Token tag{.kind = kind, .name = std::string(take(rest_.find_first_of(nameEnd)))};
    std::ranges::transform(tag.name, tag.name.begin(), toAsciiLower);
    while (true) {
        const std::string_view skipped = take(rest_.find_first_of("=>"));
        // A tag that the input cuts off gives no token.
        if (rest_.empty()) return std::nullopt;
        if (take(1) == ">") {
            // In "br/" the slash was skipped just now and counts; in "a href=x/" it belongs to the
            // unquoted value and does not.
            tag.selfClosing = skipped.ends_with('/');
            return tag;
        }
        rest_ = trimStart(rest_, space);
        if (rest_.starts_with('"') || rest_.starts_with('\'')) {
            // Goes to the matching quote, so the ">" in title="a>b" does not end the tag.
            skipPast(take(1));
        } else {
            take(rest_.find_first_of(" \t\n\f\r>"));
        }
    }
}

}  // namespace orvane::html
