/*
 * Speaks the chat completions format, turning prompts, tools and history into messages and reading
 * whole or streamed answers back. Just the first choice of an answer is used. Its message is held
 * as JSON text, decoded for the text and the calls, and also kept unchanged in the `Turn`, from
 * where `toolRequest` copies it into the next request. The structs mirror the parts of the JSON
 * that are read.
 */
#include "askquenti/dialect.h"

namespace orvane::askquenti {
namespace {

struct Function {
    // `arguments` is a string that itself contains JSON, so it needs a check of its own after the
    // answer has been decoded.
    std::string name, arguments;
};
BOOST_DESCRIBE_STRUCT(Function, (), (name, arguments))

struct FunctionCall {
    std::string id;
    Function function;
};
BOOST_DESCRIBE_STRUCT(FunctionCall, (), (id, function))

struct Message {
    std::string content;
    std::vector<FunctionCall> tool_calls;
};
BOOST_DESCRIBE_STRUCT(Message, (), (content, tool_calls))

struct Choice {
    std::string finish_reason;
    json::Slice message;
};
BOOST_DESCRIBE_STRUCT(Choice, (), (finish_reason, message))

struct Completion {
    std::vector<Choice> choices;
};
BOOST_DESCRIBE_STRUCT(Completion, (), (choices))

struct ChunkChoice {
    // A delta has the shape of a message, with `content` holding just the new piece of text.
    Message delta;
};
BOOST_DESCRIBE_STRUCT(ChunkChoice, (), (delta))

struct ChunkError {
    std::string message;
};
BOOST_DESCRIBE_STRUCT(ChunkError, (), (message))

struct Chunk {
    std::vector<ChunkChoice> choices;
    std::optional<ChunkError> error;
};
BOOST_DESCRIBE_STRUCT(Chunk, (), (choices, error))

/// Chat completions, which many gateways speak too.
class OpenAI final : public Dialect {
public:
    std::string_view path() const override { return "/chat/completions"; }

    http::Headers headers(const std::string& key) const override {
        // Without a key no Authorization header is sent, which suits a gateway that asks for none;
        // "Bearer " with nothing after it would be malformed.
        if (key.empty()) return {};
        return {{"Authorization", "Bearer " + key}};
    }

    json::Object textRequest(const Prompt& prompt) const override { return {{"messages", opening(prompt)}}; }

    json::Object toolRequest(const Prompt& prompt, std::span<const Tool> tools,
                             std::span<const TurnMessage> history) const override {
        json::Array functions;
        for (const Tool& tool : tools) {
            const json::Object function{
                {"name", tool.name}, {"description", tool.description}, {"parameters", tool.schema}};
            functions.emplace_back(json::Object{{"type", "function"}, {"function", function}});
        }
        json::Array messages = opening(prompt);
        for (const TurnMessage& entry : history) {
            if (entry.assistant) {
                messages.emplace_back(*entry.assistant);
                continue;
            }
            // Each result becomes a message of its own, tied to its call by `tool_call_id`. Two
            // results of one turn thus add two messages.
            for (const ToolResult& result : entry.results) {
                // A tool message in this format has no field for failure, so the text has to tell
                // the model: a failed "not found" is sent as "Error: not found".
                json::Object reply = message("tool", (result.isError ? "Error: " : "") + result.content);
                reply["tool_call_id"] = result.id;
                messages.emplace_back(std::move(reply));
            }
        }
        return {{"tools", std::move(functions)}, {"messages", std::move(messages)}};
    }

    Result<Turn> parseTurn(std::string_view body) const override {
        const auto completion = TRY(json::decode<Completion>(body).wrap("unreadable response"));
        if (completion.choices.empty()) return Error("no choices in response");
        const Choice& choice = completion.choices.front();
        auto said = TRY(json::decode<Message>(choice.message.text).wrap("unreadable message"));

        Turn turn{.text = std::move(said.content), .assistant = {std::string(choice.message.text)}};
        for (const auto& [id, function] : said.tool_calls) {
            // The model writes the arguments itself and may get them wrong. Since `input` must be
            // JSON, something like {"a": is replaced by an empty object, and the call goes ahead
            // without its arguments.
            turn.calls.push_back({id, function.name, {json::isValid(function.arguments) ? function.arguments : "{}"}});
        }
        // Other reasons count as done, and `concluded` then looks at the calls to tell whether
        // tools are wanted.
        return concluded(std::move(turn), choice.finish_reason == "length" ? Stop::maxTokens : Stop::done);
    }

    Result<StreamEvent> parseStreamEvent(std::string_view data) const override {
        // The closing mark isn't JSON, so it has to be caught before decoding, which would report
        // it as unreadable.
        if (data == "[DONE]") return StreamEvent{.isLast = true};
        auto chunk = TRY(json::decode<Chunk>(data).wrap("unreadable stream event"));
        if (chunk.error) return Error(chunk.error->message).wrap("provider error");
        // A chunk may come without choices, for instance one that reports usage. It is passed over
        // as an empty event, whereas a whole answer without choices is an error.
        if (chunk.choices.empty()) return StreamEvent();
        return StreamEvent{std::move(chunk.choices.front().delta.content)};
    }

private:
    static json::Array opening(const Prompt& prompt) {
        return {message("system", prompt.system), message("user", prompt.user)};
    }
};

}  // namespace

const Dialect& openAIDialect() {
    static constexpr OpenAI dialect{};
    return dialect;
}

}  // namespace orvane::askquenti
