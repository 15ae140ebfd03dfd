#include "app/sites/form_rules.h"

#include <fmt/core.h>
#include <re2/re2.h>

#include <map>
#include <set>

#include "base/text.h"
#include "html/references.h"

namespace orvane::app {
namespace {

std::string labelOf(std::string_view tag) {
    const Halves value = splitOnce(splitOnce(tag, R"(data-label=")").after, "\"");
    return value.found ? html::decodeReferences(value.before) : "";
}

/// What lies between the form's id and its end; empty when there is no such form.
std::string_view formText(std::string_view html, std::string_view formId) {
    if (formId.empty() || containsAny(formId, "\"<>")) return {};
    return splitOnce(splitOnce(html, fmt::format(R"(data-form-id="{}")", formId)).after, "</form>").before;
}

bool emailOK(std::string_view text) {
    const size_t at = text.rfind('@');
    const size_t dot = text.rfind('.');
    if (at == std::string_view::npos || dot == std::string_view::npos) return false;
    return at > 0 && dot > at + 1 && dot + 1 < text.size() && !containsAny(text, " \t");
}

}  // namespace

std::optional<std::string> unmetRequired(std::string_view html, std::string_view formId,
                                         const std::vector<SiteFormField>& answers) {
    static const RE2 formFieldTagPattern(R"((?i)(<(?:input|textarea)\b[^>]*>))");
    static const RE2 requiredAttrPattern(R"((?i)\srequired[\s=/>])");

    std::map<std::string, std::string_view> given;
    for (const SiteFormField& answer : answers) given[answer.label] = answer.value;

    std::set<std::string> checked;
    re2::StringPiece rest = formText(html, formId);
    for (std::string tag; RE2::FindAndConsume(&rest, formFieldTagPattern, &tag);) {
        if (!RE2::PartialMatch(tag, requiredAttrPattern)) continue;
        // Answers arrive trimmed, so a label with white space around it could otherwise never be met.
        const std::string label(trim(labelOf(tag)));
        if (label.empty() || !checked.insert(label).second) continue;
        if (given[label].empty()) return fmt::format("Please answer “{}”.", label);
        if (tag.contains(R"(type="email")") && !emailOK(given[label])) {
            return fmt::format("Enter an email address for “{}”.", label);
        }
    }
    return std::nullopt;
}

}  // namespace orvane::app
