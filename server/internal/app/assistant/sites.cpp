/*
 * Plans websites with the model: an outline in one go or in stages, a full site, or one more page
 * for an existing site. Each call first checks and formats its own input, then has askStart admit
 * the prompt, and last joins the pieces into the message for askForObject. That order keeps a
 * malformed request from reaching askStart. Planning and generating a site share outlineSection,
 * through which the result of an earlier step comes back from the client as JSON text.
 */
#include <fmt/core.h>

#include <algorithm>

#include "app/assistant/ask.h"
#include "base/text.h"

namespace orvane::app {
namespace {

using askquenti::languageNote;

// The units passed to askStart for each kind of call: a whole site weighs as much as three
// planning steps.
constexpr size_t planUnits = 1;
constexpr size_t siteUnits = 3;
constexpr size_t pageUnits = 2;

constexpr size_t maxOutlineSize = 10'000;
constexpr size_t maxPages = 20;
constexpr size_t maxPageNameSize = 40;
constexpr size_t maxBrandSize = 80;
constexpr size_t maxLookSize = 200;

constexpr std::string_view siteApology = "Quenti couldn't plan that site. Please try again.";

/// The outline as a section of the message, in the person's own text; empty when there is none.
Result<std::string> outlineSection(std::string_view given) {
    // Trimmed before both checks, so an outline of blanks counts as none and outer spaces don't
    // count towards the 10,000 bytes.
    const std::string_view outline = trim(given);
    if (outline.empty()) return std::string();
    // Only the syntax is checked, not which fields the JSON has. The text then goes into the
    // section as it was written, without being encoded again.
    if (outline.size() > maxOutlineSize || !json::isValid(outline)) return errInvalid("Invalid outline.");
    return fmt::format("\n\n<outline>\n{}\n</outline>", outline);
}

struct SiteRequest {
    std::string prompt, outline, language;
};
BOOST_DESCRIBE_STRUCT(SiteRequest, (), (prompt, outline, language))

struct PlanRequest : SiteRequest {
    // Empty for the whole outline at once, or "sitemap", "wireframe" or "style" for a single step.
    std::string stage;
};
BOOST_DESCRIBE_STRUCT(PlanRequest, (SiteRequest), (stage))

Result<std::string_view> promptOfStage(const askquenti::Prompts& prompts, const PlanRequest& request) {
    // The result is a view, so the prompts must outlive its use; planSite passes those of the
    // assistant.
    if (request.stage.empty()) return prompts.siteOutline;
    if (request.stage == "sitemap") return prompts.sitemap;
    if (request.stage != "wireframe" && request.stage != "style") return errInvalid("Invalid stage.");
    // Wireframe and style build on earlier steps and can't go without an outline. The first two
    // choices can: "sitemap" with a blank outline passes, and outlineSection then adds nothing to
    // the message.
    if (trim(request.outline).empty()) return errInvalid("The outline of the earlier steps is missing.");
    return request.stage == "wireframe" ? prompts.wireframe : prompts.siteStyle;
}

Result<json::Value> planSite(Call& call, Assistant& assistant, const PlanRequest& request) {
    // Stage and outline are both settled before askStart, so an unknown stage is refused without
    // admission.
    const std::string_view system = TRY(promptOfStage(assistant.prompts, request));
    const std::string outline = TRY(outlineSection(request.outline));
    const auto admitted = TRY(askStart(call.server, assistant, call.user, planUnits, request.prompt));
    const std::string message = admitted.message + outline + languageNote(request.language);
    return askForObject(call, assistant, {system, message, assistant.budgets.plan}, "ask quenti: outline was not JSON",
                        siteApology);
}

Result<json::Value> generateSite(Call& call, Assistant& assistant, const SiteRequest& request) {
    // Optional here: without an outline the message is just the prompt and the language note.
    const std::string outline = TRY(outlineSection(request.outline));
    const auto admitted = TRY(askStart(call.server, assistant, call.user, siteUnits, request.prompt));
    const std::string message = admitted.message + outline + languageNote(request.language);
    return askForObject(call, assistant, {assistant.prompts.site, message, assistant.budgets.site},
                        "ask quenti: site plan was not JSON", siteApology);
}

struct PageRequest {
    std::string prompt, brand, look, language;
    std::vector<std::string> pages;
};
BOOST_DESCRIBE_STRUCT(PageRequest, (), (prompt, brand, look, language, pages))

Result<std::string> describeSite(const PageRequest& request) {
    // Sizes are in bytes and taken from the names as sent, before blanks are dropped or spaces
    // collapsed. Blank names count towards the 20 pages as well.
    const auto isTooLong = [](std::string_view name) { return name.size() > maxPageNameSize; };
    if (request.pages.size() > maxPages || request.brand.size() > maxBrandSize || request.look.size() > maxLookSize ||
        std::ranges::any_of(request.pages, isTooLong)) {
        return errInvalid("Invalid page request.");
    }
    std::vector<std::string> pages = request.pages;
    // Blank names go first, or join would leave gaps between commas. For example "Home", "  " and
    // "About  us" become "Home, About us".
    std::erase_if(pages, [](std::string_view name) { return trim(name).empty(); });
    for (std::string& name : pages) name = collapseSpace(name);

    std::string description = "Existing website\n";
    const auto add = [&description](std::string_view label, std::string_view value) {
        // A label without a value gets no line. With brand, pages and look all empty, the
        // description is only its heading.
        if (!value.empty()) description += fmt::format("{}: {}\n", label, value);
    };
    add("Brand", collapseSpace(request.brand));
    add("Pages already on the site", join(pages, ", "));
    add("Look", collapseSpace(request.look));
    return description;
}

Result<json::Value> generatePage(Call& call, Assistant& assistant, const PageRequest& request) {
    const std::string site = TRY(describeSite(request));
    const auto admitted = TRY(askStart(call.server, assistant, call.user, pageUnits, request.prompt));
    // The description ends with a line break, so the extra one here leaves a blank line between
    // the site and the request.
    const std::string message =
        site + "\nAdd one more page for this request:\n" + admitted.message + languageNote(request.language);
    return askForObject(call, assistant, {assistant.prompts.extraPage, message, assistant.budgets.page},
                        "ask quenti: page plan was not JSON", "Quenti couldn't write that page. Please try again.");
}

}  // namespace

void registerAskSites(Server& server, const std::shared_ptr<Assistant>& assistant) {
    handleAsk(server, "AskQuenti.planSite", assistant, planSite);
    handleAsk(server, "AskQuenti.generateSite", assistant, generateSite);
    handleAsk(server, "AskQuenti.generatePage", assistant, generatePage);
}

}  // namespace orvane::app
