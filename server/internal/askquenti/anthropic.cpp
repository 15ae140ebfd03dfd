/*
 * Speaks Anthropic's Messages format: it builds headers and request bodies, and turns answers and
 * stream events into the neutral `Turn` and `StreamEvent`. The content of a whole answer is read
 * twice, once as blocks for its text and calls, and once as plain JSON text that a later
 * `toolRequest` puts back among the messages. The dialect has no fields, so one constant instance
 * serves all callers.
 */
#include "askquenti/dialect.h"
#include "base/text.h"

namespace orvane::askquenti {
namespace {

// Serves for the blocks of a whole answer and for the `delta` of a stream event. `type` tells
// which of the other fields matter: `text` for text, and `id`, `name` and `input` for a tool call.
struct Block {
    std::string type, text, id, name;
    json::Raw input;
};
BOOST_DESCRIBE_STRUCT(Block, (), (type, text, id, name, input))

struct Answer {
    std::string stop_reason;
    // Kept as JSON text, because `parseTurn` both decodes it and stores it unchanged for the
    // replay.
    json::Slice content;
};
BOOST_DESCRIBE_STRUCT(Answer, (), (stop_reason, content))

struct EventError {
    std::string type, message;
};
BOOST_DESCRIBE_STRUCT(EventError, (), (type, message))

struct Event {
    std::string type;
    Block delta;
    EventError error;
};
BOOST_DESCRIBE_STRUCT(Event, (), (type, delta, error))

/// Asks the provider to cache the request up to `block`, so that the next turn need not pay for it again.
void markForCache(json::Object& block) { block["cache_control"] = json::Object{{"type", "ephemeral"}}; }

json::Array resultBlocks(std::span<const ToolResult> results) {
    json::Array blocks;
    for (const ToolResult& result : results) {
        blocks.emplace_back(json::Object{{"type", "tool_result"},
                                         {"tool_use_id", result.id},
                                         {"content", result.content},
                                         {"is_error", result.isError}});
    }
    return blocks;
}

class Anthropic final : public Dialect {
public:
    std::string_view path() const override { return "/v1/messages"; }

    http::Headers headers(const std::string& key) const override {
        return {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
    }

    json::Object textRequest(const Prompt& prompt) const override {
        return {{"system", prompt.system}, {"messages", json::Array{message("user", prompt.user)}}};
    }

    json::Object toolRequest(const Prompt& prompt, std::span<const Tool> tools,
                             std::span<const TurnMessage> history) const override {
        json::Array definitions;
        for (const Tool& tool : tools) {
            definitions.emplace_back(
                json::Object{{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.schema}});
        }
        json::Array messages{message("user", prompt.user)};
        for (const TurnMessage& entry : history) {
            if (entry.assistant) {
                messages.emplace_back(message("assistant", *entry.assistant));
                continue;
            }
            // The results of one turn share a single user message, with a block for each, so the
            // roles keep alternating.
            json::Array blocks = resultBlocks(entry.results);
            // Just the newest entry is marked: with three turns of results, the mark is on the
            // last block of the third. The test for emptiness must come first, since `back()` of
            // an empty array is undefined.
            if (&entry == &history.back() && !blocks.empty()) markForCache(*blocks.back().object());
            messages.emplace_back(message("user", std::move(blocks)));
        }
        json::Object system{{"type", "text"}, {"text", prompt.system}};
        markForCache(system);
        return {{"system", json::Array{system}}, {"tools", std::move(definitions)}, {"messages", std::move(messages)}};
    }

    Result<Turn> parseTurn(std::string_view body) const override {
        const auto answer = TRY(json::decode<Answer>(body).wrap("unreadable response"));
        const auto blocks = TRY(json::decode<std::vector<Block>>(answer.content.text).wrap("unreadable content"));

        Turn turn{.assistant = {std::string(answer.content.text)}};
        for (const Block& block : blocks) {
            if (block.type == "text") turn.text += block.text;
            if (block.type == "tool_use") turn.calls.push_back({block.id, block.name, block.input});
        }
        if (answer.stop_reason == "refusal") return concluded(std::move(turn), Stop::refusal);
        // A stop for tool use is reported as done here; `concluded` makes it `Stop::tools` when
        // there are calls.
        return concluded(std::move(turn), answer.stop_reason == "max_tokens" ? Stop::maxTokens : Stop::done);
    }

    Result<StreamEvent> parseStreamEvent(std::string_view data) const override {
        constexpr size_t maxErrorTypeSize = 64;
        auto event = TRY(json::decode<Event>(data).wrap("unreadable stream event"));
        if (event.type == "error") {
            // The provider's words stay the error's message and its type goes into the context
            // around them, so that the client can shorten the message by itself.
            return Error(event.error.message)
                .wrap("provider error " + std::string(cutBytes(event.error.type, maxErrorTypeSize)));
        }
        if (event.type == "content_block_delta" && event.delta.type == "text_delta") {
            return StreamEvent{std::move(event.delta.text)};
        }
        // Events of other types, such as pings, come out as empty and not last, and the stream
        // parser passes over them.
        return StreamEvent{.isLast = event.type == "message_stop"};
    }
};

}  // namespace

const Dialect& anthropicDialect() {
    static constexpr Anthropic dialect{};
    return dialect;
}

}  // namespace orvane::askquenti
