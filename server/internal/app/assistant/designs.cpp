/*
 * Answers two assistant calls in which the model must reply with a JSON object: one plans a design
 * from a prompt, the other changes the elements a person has selected. Both follow the same path:
 * askStart admits the user and the prompt for a number of units, the admitted text grows into a
 * message, and askForObject sends that with a system prompt and a budget. The edit call checks its
 * elements first, so a bad selection never gets as far as askStart.
 */
#include <fmt/core.h>

#include <algorithm>

#include "app/assistant/ask.h"
#include "base/text.h"

namespace orvane::app {
namespace {

constexpr size_t designUnits = 2;
constexpr size_t editUnits = 1;

constexpr size_t maxItems = 60;
constexpr size_t maxItemIdSize = 64;
constexpr size_t maxItemTextLength = 600;
constexpr size_t maxItemColorSize = 7;

struct DesignRequest {
    std::string prompt, language;
};
BOOST_DESCRIBE_STRUCT(DesignRequest, (), (prompt, language))

Result<json::Value> planDesign(Call& call, Assistant& assistant, const DesignRequest& request) {
    // TRY leaves the function with askStart's error, so the model is asked only after admission.
    // From here on the text used is admitted.message, not request.prompt.
    const auto admitted = TRY(askStart(call.server, assistant, call.user, designUnits, request.prompt));
    const std::string message = admitted.message + askquenti::languageNote(request.language);
    return askForObject(call, assistant, {assistant.prompts.designPlan, message, assistant.budgets.site},
                        "ask quenti: design plan was not JSON", "Quenti couldn't plan that design. Please try again.");
}

/// One selected element.
struct Item {
    std::string id, kind, text, color;
    static constexpr std::string_view omitEmpty[] = {"text", "color"};

    // The limits on id and color count bytes, while the one on text counts characters, so accented
    // text isn't cut short. Empty text and color pass; a color of "#a1b2c3" has 7 bytes and just
    // fits.
    bool isValid() const {
        return !id.empty() && id.size() <= maxItemIdSize && (kind == "text" || kind == "shape") &&
               countCharacters(text) <= maxItemTextLength && color.size() <= maxItemColorSize;
    }
};
BOOST_DESCRIBE_STRUCT(Item, (), (id, kind, text, color))

struct EditRequest : DesignRequest {
    std::vector<Item> items;
};
// Boost.Describe reaches inherited members through the bases listed here. Without DesignRequest in
// the list, code that walks the description would miss prompt and language.
BOOST_DESCRIBE_STRUCT(EditRequest, (DesignRequest), (items))

Result<json::Value> editElements(Call& call, Assistant& assistant, const EditRequest& request) {
    // From 1 to 60 elements pass; none and 61 get the same message.
    if (request.items.empty() || request.items.size() > maxItems) {
        return errInvalid("Select something with words or colours to edit.");
    }
    if (!std::ranges::all_of(request.items, &Item::isValid)) return errInvalid("Invalid element.");
    const auto admitted = TRY(askStart(call.server, assistant, call.user, editUnits, request.prompt));
    // The elements go in as one JSON array between tags, after the person's words and before the
    // language note.
    const std::string message = fmt::format("{}\n\n<elements>\n{}\n</elements>{}", admitted.message,
                                            json::encode(request.items), askquenti::languageNote(request.language));
    return askForObject(call, assistant, {assistant.prompts.edit, message, assistant.budgets.site},
                        "ask quenti: edit was not JSON", "Quenti couldn't make that change. Please try again.");
}

}  // namespace

void registerAskDesigns(Server& server, const std::shared_ptr<Assistant>& assistant) {
    handleAsk(server, "AskQuenti.planDesign", assistant, planDesign);
    handleAsk(server, "AskQuenti.editElements", assistant, editElements);
}

}  // namespace orvane::app
