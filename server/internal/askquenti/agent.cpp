/*
 * Loads the tool definitions offered to the model and keeps the agent's runs in a map behind one
 * mutex. start() files a run under its person and id, and find() looks it up under the same pair.
 * Both hand out shared pointers, so a run that is replaced or forgotten lives on for whoever still
 * holds it.
 */
#include "askquenti/agent.h"

#include "askquenti/embedded.h"
#include "json/decode.h"

namespace orvane::askquenti {
namespace {

constexpr Duration runLifetime = 1h;

Tool toolFrom(std::string_view file) {
    auto tool = json::decode<Tool>(file, json::strict);
    // The files are built into the program, so a failure here means a broken definition, not bad
    // input from a request.
    INVARIANT(tool.has_value());
    json::Raw compacted;
    json::writeCompacted(compacted.text, tool->schema.text);
    tool->schema = std::move(compacted);
    return *std::move(tool);
}

}  // namespace

std::vector<Tool> agentTools(const Abilities& abilities) {
    std::vector<Tool> tools;
    for (const std::string_view file :
         {embedded::tools_plan_deck_json, embedded::tools_add_page_json, embedded::tools_add_slide_json,
          embedded::tools_find_graphics_json, embedded::tools_add_graphic_json, embedded::tools_my_photos_json,
          embedded::tools_add_picture_json, embedded::tools_add_text_json, embedded::tools_add_shape_json,
          embedded::tools_update_object_json, embedded::tools_delete_object_json, embedded::tools_arrange_json,
          embedded::tools_inspect_page_json, embedded::tools_finish_json, embedded::tools_fetch_page_json}) {
        tools.push_back(toolFrom(file));
    }
    if (abilities.webSearch) tools.push_back(toolFrom(embedded::tools_web_search_json));
    if (abilities.stockPhotos) tools.push_back(toolFrom(embedded::tools_find_photos_json));
    if (abilities.pictureGeneration) tools.push_back(toolFrom(embedded::tools_generate_image_json));
    return tools;
}

std::shared_ptr<AgentRun> AgentRuns::find(const std::string& userId, const std::string& runId) const {
    const std::lock_guard lock(mutex_);
    const auto found = runs_.find({userId, runId});
    return found != runs_.end() ? found->second : nullptr;
}

std::shared_ptr<AgentRun> AgentRuns::start(const std::string& userId, const std::string& runId,
                                           std::string firstMessage) {
    const Instant now = clock_.monotonic();
    auto run = std::make_shared<AgentRun>(std::move(firstMessage), now);
    const std::lock_guard lock(mutex_);
    // Old runs are dropped only here, so find() can still return one past its hour until the next
    // start(). A run aged exactly one hour stays.
    std::erase_if(runs_, [now](const auto& entry) { return now - entry.second->started > runLifetime; });
    runs_[{userId, runId}] = run;
    return run;
}

}  // namespace orvane::askquenti
