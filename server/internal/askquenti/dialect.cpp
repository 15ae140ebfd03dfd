/*
 * Chooses a wire format by the provider's exact, lower-case name, and holds the steps that both
 * formats share.
 */
#include "askquenti/dialect.h"

namespace orvane::askquenti {

const Dialect* Dialect::named(std::string_view provider) {
    if (provider == "openai") return &openAIDialect();
    return provider == "anthropic" ? &anthropicDialect() : nullptr;
}

json::Object Dialect::message(std::string_view role, json::Value content) {
    json::Object object{{"role", role}};
    object["content"] = std::move(content);
    return object;
}

Turn Dialect::concluded(Turn turn, Stop reported) {
    if (reported == Stop::maxTokens) turn.calls.clear();
    // Done with one call becomes `tools`. A refusal stays a refusal even with calls, and those are
    // kept.
    turn.stop = reported == Stop::done && !turn.calls.empty() ? Stop::tools : reported;
    return turn;
}

}  // namespace orvane::askquenti
