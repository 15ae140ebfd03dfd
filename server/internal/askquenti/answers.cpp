/*
 * Cuts the wanted part out of a model's free-form answer by looking for its outermost markers, so
 * that remarks before and after fall away. The JSON and the page's HTML are views into the
 * caller's answer, which must outlive them; the title is a copy.
 */
#include "askquenti/answers.h"

#include <re2/re2.h>

#include "base/text.h"
#include "html/references.h"
#include "json/reader.h"

namespace orvane::askquenti {

std::optional<std::string_view> extractJSONObject(std::string_view answer) {
    const size_t first = answer.find('{');
    const size_t last = answer.rfind('}');
    // A missing "{" makes `first` npos, which is greater than any position. "} {" gives 2 and 0,
    // and is turned down as well.
    if (last == std::string_view::npos || first > last) return std::nullopt;
    const std::string_view span = answer.substr(first, last - first + 1);
    return json::isValid(span) ? std::optional(span) : std::nullopt;
}

std::optional<GeneratedPage> generatedPage(std::string_view answer) {
    constexpr size_t maxTitleSize = 80;
    // Latin-1 takes each byte as a character, so broken UTF-8 in the answer can't prevent a match.
    static const RE2 document(R"((?is)((?:<!doctype\s+html|<html[\s>]).*</html>))", RE2::Latin1);
    static const RE2 titleElement(R"((?is)<title(?:\s[^>]*)?>(.*?)</title>)", RE2::Latin1);
    re2::StringPiece page;
    if (!RE2::PartialMatch(answer, document, &page)) return std::nullopt;
    std::string title;
    RE2::PartialMatch(page, titleElement, &title);
    title = collapseSpace(html::decodeReferences(title));
    return GeneratedPage{{page.data(), page.size()}, std::string(cutBytes(title, maxTitleSize))};
}

}  // namespace orvane::askquenti
