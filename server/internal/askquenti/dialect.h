#pragma once

#include <span>
#include <string>
#include <string_view>

#include "askquenti/conversation.h"
#include "http/headers.h"
#include "json/value.h"

namespace orvane::askquenti {

struct StreamEvent {
    std::string text;  ///< Empty for an event that carries none.
    bool isLast = false;
};

/// One provider's wire format. It keeps no state and does no input or output; its readers take any bytes.
class Dialect {
public:
    /// For "openai" or "anthropic"; null for any other name.
    static const Dialect* named(std::string_view provider);

    /// What follows the base address.
    virtual std::string_view path() const = 0;
    virtual http::Headers headers(const std::string& key) const = 0;

    /// Request bodies, but for the model and the budget.
    virtual json::Object textRequest(const Prompt& prompt) const = 0;
    virtual json::Object toolRequest(const Prompt& prompt, std::span<const Tool> tools,
                                     std::span<const TurnMessage> history) const = 0;

    /// Reads a whole answer to either request.
    virtual Result<Turn> parseTurn(std::string_view body) const = 0;
    /// Reads what follows "data:". When the provider reports an error, its own words are the error's `message`.
    virtual Result<StreamEvent> parseStreamEvent(std::string_view data) const = 0;

protected:
    ~Dialect() = default;

    static json::Object message(std::string_view role, json::Value content);
    /// Sets why `turn` stopped. A call that was cut off cannot be told from a whole one, so none is kept then.
    static Turn concluded(Turn turn, Stop reported);
};

const Dialect& openAIDialect();
const Dialect& anthropicDialect();

}  // namespace orvane::askquenti
