/*
 * Supplies the system prompts from text embedded in the program, and the sentence that asks for a
 * language. The prompts are trimmed and copied once, on the first call, and shared by reference
 * after that.
 */
#include "askquenti/prompts.h"

#include <fmt/core.h>
#include <re2/re2.h>

#include "askquenti/embedded.h"
#include "base/text.h"

namespace orvane::askquenti {
namespace {

constexpr size_t maxLanguageSize = 40;

/// A file as a prompt: its last line break is the file's, not the prompt's.
std::string prompt(std::string_view file) { return std::string(trim(file)); }

}  // namespace

const Prompts& prompts() {
    // A local static is initialised once even when several threads make the first call together,
    // and later calls just return it.
    static const Prompts all{.writer = prompt(embedded::prompts_writer_txt),
                             .siteOutline = prompt(embedded::prompts_site_outline_txt),
                             .sitemap = prompt(embedded::prompts_sitemap_txt),
                             .wireframe = prompt(embedded::prompts_wireframe_txt),
                             .siteStyle = prompt(embedded::prompts_site_style_txt),
                             .site = prompt(embedded::prompts_site_txt),
                             .extraPage = prompt(embedded::prompts_extra_page_txt),
                             .designPlan = prompt(embedded::prompts_design_plan_txt),
                             .edit = prompt(embedded::prompts_edit_txt),
                             .codePage = prompt(embedded::prompts_code_page_txt),
                             .designer = prompt(embedded::prompts_designer_txt)};
    return all;
}

std::string languageNote(std::string_view language) {
    // Letters of any script, spaces, parentheses and hyphens pass. Digits, quotes, full stops and
    // line breaks don't, so a name can't bring sentences of its own into the prompt.
    static const RE2 plainName(R"([\pL ()-]+)");
    const std::string_view name = trim(language);
    // The limit counts bytes, not letters: a Cyrillic name reaches 40 after 20 letters. A blank
    // name fails the pattern, which needs at least one character.
    if (name.size() > maxLanguageSize || equalFold(name, "english") || !RE2::FullMatch(name, plainName)) return "";
    return fmt::format("\n\nWrite the whole site in {}.", name);
}

}  // namespace orvane::askquenti
