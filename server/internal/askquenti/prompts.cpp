#include "askquenti/prompts.h"

#include <fmt/core.h>
#include <re2/re2.h>

#include <algorithm>

#include "askquenti/embedded.h"
#include "base/result.h"
#include "base/text.h"

namespace orvane::askquenti {
namespace {

constexpr size_t maxLanguageSize = 40;

std::string_view sharedPiece(std::string_view name) {
    const auto* file =
        std::ranges::find(embedded::all, fmt::format("prompts/shared/{}.txt", name), &EmbeddedFile::name);
    INVARIANT(file != embedded::all.end());
    return file->bytes;
}

std::string expand(std::string_view source) {
    std::string text;
    for (source = trim(source);;) {
        const Halves opening = splitOnce(source, "{{");
        text += opening.before;
        if (!opening.found) return text;
        const Halves closing = splitOnce(opening.after, "}}");
        text += expand(sharedPiece(closing.before));
        source = closing.after;
    }
}

}  // namespace

const Prompts& prompts() {
    static const Prompts all{.writer = expand(embedded::prompts_writer_txt),
                             .siteOutline = expand(embedded::prompts_site_outline_txt),
                             .sitemap = expand(embedded::prompts_sitemap_txt),
                             .wireframe = expand(embedded::prompts_wireframe_txt),
                             .siteStyle = expand(embedded::prompts_site_style_txt),
                             .site = expand(embedded::prompts_site_txt),
                             .extraPage = expand(embedded::prompts_extra_page_txt),
                             .designPlan = expand(embedded::prompts_design_plan_txt),
                             .edit = expand(embedded::prompts_edit_txt),
                             .codePage = expand(embedded::prompts_code_page_txt),
                             .designer = expand(embedded::prompts_designer_txt)};
    return all;
}

std::string languageNote(std::string_view language) {
    static const RE2 plainName(R"([\pL ()-]+)");
    const std::string_view name = trim(language);
    if (name.size() > maxLanguageSize || equalFold(name, "english") || !RE2::FullMatch(name, plainName)) return "";
    return fmt::format("\n\nWrite the whole site in {}.", name);
}

}  // namespace orvane::askquenti
