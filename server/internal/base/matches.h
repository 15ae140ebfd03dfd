#pragma once

#include <re2/re2.h>

#include <string_view>
#include <vector>

namespace orvane {

/// Calls `visit` with what the one group of `pattern` captures in each of its matches, in order.
template <class Visit>
void forEachMatch(std::string_view text, const RE2& pattern, Visit visit) {
    for (re2::StringPiece rest = text, group; RE2::FindAndConsume(&rest, pattern, &group);) {
        visit(std::string_view(group.data(), group.size()));
    }
}

/// The same captures, as views into `text`.
inline std::vector<std::string_view> findAll(std::string_view text, const RE2& pattern) {
    std::vector<std::string_view> found;
    forEachMatch(text, pattern, [&found](std::string_view group) { found.push_back(group); });
    return found;
}

/// The same capture of the first match; empty when there is none.
inline std::string_view firstMatch(std::string_view text, const RE2& pattern) {
    re2::StringPiece group;
    return RE2::PartialMatch(text, pattern, &group) ? std::string_view(group.data(), group.size()) : "";
}

}  // namespace orvane
