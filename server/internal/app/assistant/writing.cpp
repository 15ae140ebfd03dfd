/*
 * Lets the model write text for a person, either as one whole answer or as a stream of lines that
 * arrive while it writes. Both ways admit the prompt and its context through askStart and use the
 * same system prompt, budget and units. The stream sends one JSON object per line: any number of
 * "delta" lines, then "done" or "error". Once it has begun, a refusal travels as a line in the
 * body, since the status may already have gone out.
 */
#include "app/assistant/ask.h"
#include "app/core/routes.h"
#include "app/core/sessions.h"
#include "base/text.h"

namespace orvane::app {
namespace {

constexpr size_t writingUnits = 1;
constexpr size_t maxStreamRequestSize = 1 * MiB;
/// For telling the client that the model's time is up.
constexpr Duration lastLineLimit = 10s;

struct WritingRequest {
    std::string prompt, context;
};
BOOST_DESCRIBE_STRUCT(WritingRequest, (), (prompt, context))

Result<json::Value> generate(Call& call, Assistant& assistant, const WritingRequest& request) {
    const auto admitted =
        TRY(askStart(call.server, assistant, call.user, writingUnits, request.prompt, request.context));
    const std::string answer =
        TRY(askModel(call, assistant, {assistant.prompts.writer, admitted.message, assistant.budgets.writing}));
    return resultOf({{"markdown", trim(answer)}});
}

// JSON escapes line breaks inside strings, so the one added here always marks the end of an object
// and a client can split the body on it.
void addLine(http::Response& response, const json::Object& line) { response.body += json::encode(line) + '\n'; }

Result<> streamText(const Context& ctx, const Server& server, Assistant& assistant, const User& user,
                    const WritingRequest& request, http::Response& response) {
    const auto admitted = TRY(askStart(server, assistant, user, writingUnits, request.prompt, request.context));
    // The write limit must outlast the model's: with a model timeout of 60 seconds it would be 70,
    // which leaves 10 to send the error line after the model has run out of time.
    response.setWriteLimit(assistant.model().timeout() + lastLineLimit);
    const askquenti::Prompt prompt{assistant.prompts.writer, admitted.message, assistant.budgets.writing};
    // Each piece is flushed as it comes, and the outcome of the flush is handed back to the
    // model's stream.
    const auto streamed = assistant.model().stream(ctx, prompt, [&response](std::string_view text) {
        addLine(response, {{"type", "delta"}, {"text", text}});
        return response.flush();
    });
    if (!streamed) return askFailure(user, streamed.error());
    return {};
}

Result<> handleAskStream(Server& server, Assistant& assistant, http::Request& request, http::Response& response) {
    // A missing session or an unreadable body is returned as an ordinary error, because no line
    // has been written yet.
    const User user = TRY(requireUser(server, request));
    const auto payload = readJSON<WritingRequest>(request, maxStreamRequestSize);
    if (!payload) return errInvalid("Invalid request body.");
    // The headers have to be set before streamText, whose first flush sends them.
    response.headers.set("Content-Type", "application/x-ndjson; charset=utf-8");
    response.headers.set("Cache-Control", "no-store");
    // Asks proxies such as nginx to pass the lines on at once instead of collecting them.
    response.headers.set("X-Accel-Buffering", "no");

    const auto outcome = streamText(request.ctx, server, assistant, user, *payload, response);
    if (outcome) {
        addLine(response, {{"type", "done"}});
    } else if (const Error& error = outcome.error(); error.isRefusal()) {
        addLine(response, {{"type", "error"}, {"code", error.code()}, {"message", error.message()}});
    } else {
        response.aborted = true;  // The client has left.
    }
    // Success even after a refusal: the outcome is already in the body, and an error returned here
    // would come on top of it.
    return {};
}

}  // namespace

void registerAskWriting(Server& server, const std::shared_ptr<Assistant>& assistant) {
    handleAsk(server, "AskQuenti.generate", assistant, generate);
    route(server, "POST /api/ask-quenti/stream", assistant, handleAskStream);
}

}  // namespace orvane::app
