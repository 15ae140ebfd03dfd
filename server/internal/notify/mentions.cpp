/*
 * Lowercases a comment once, then looks in it for "@" followed by each lowercased name or address.
 */
#include "notify/mentions.h"

#include "base/text.h"

namespace orvane::notify {
namespace {

bool continuesWord(std::string_view rest) {
    // The end of the text ends a word too.
    if (rest.empty()) return false;
    const char32_t next = takeCharacter(rest);
    return isLetter(next) || isDigit(next);
}

}  // namespace

// A text without "@" is kept as empty, so every later search ends at once.
Mentions::Mentions(std::string_view text) : lowerText_(text.contains('@') ? toLower(text) : "") {}

bool Mentions::includePerson(std::string_view name, std::string_view email) const {
    const auto words = splitWords(name);
    // A name of one word has already been searched for as a whole.
    return include(name) || include(email) || (words.size() > 1 && include(words.front()));
}

bool Mentions::include(std::string_view name) const {
    if (name.empty()) return false;
    const std::string mention = "@" + toLower(name);
    // Goes on after a hit inside a longer word: looking for "ann" in "@anna @ann", it rejects the
    // first and accepts the second.
    for (Halves at = splitOnce(lowerText_, mention); at.found; at = splitOnce(at.after, mention)) {
        if (!continuesWord(at.after)) return true;
    }
    return false;
}

}  // namespace orvane::notify
