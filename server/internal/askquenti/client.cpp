/*
 * Sends prompts to the configured provider and turns what comes back into text or a `Turn`. The
 * dialect supplies the path, the headers and the shape of the body, while this code adds the model
 * and the token budget and makes the call under a time limit. `generate` and `toolTurn` share
 * `exchange` and `turnOf`, which deal with whole answers; `stream` opens the answer and feeds it
 * to a `StreamParser` bit by bit. Answers that can't be read end in `faultyAnswer` on either path.
 */
#include "askquenti/client.h"

#include "askquenti/stream_parser.h"
#include "base/text.h"

namespace orvane::askquenti {
namespace {

using provider::Kind;

constexpr size_t maxStreamSize = 32 * MiB;
constexpr size_t maxFaultSize = 200;

// Sorts a refusal by its status alone: 401, 403 and 404 point to the key or the address in the
// settings, while 429, 503 and 529 mean that the provider is overloaded or limiting calls. Others,
// such as 500, are plain failures.
Kind kindOfRefusal(int status, std::string_view /*detail*/) {
    if (status == 401 || status == 403 || status == 404) return Kind::config;
    return status == 429 || status == 503 || status == 529 ? Kind::busy : Kind::failed;
}

constexpr provider::Manners manners{
    .name = "ask quenti provider", .maxAnswerSize = 4 * MiB, .maxDetailSize = 300, .kindOfRefusal = kindOfRefusal};

}  // namespace

Result<Client> Client::create(const config::AskQuenti& settings) {
    const Dialect* dialect = Dialect::named(settings.provider);
    if (dialect == nullptr) return Error("unknown provider " + settings.provider);
    return Client(settings, *dialect);
}

Client::Client(config::AskQuenti settings, const Dialect& dialect)
    : settings_(std::move(settings)), dialect_(&dialect), api_(manners, settings_.apiKey) {}

Result<std::string> Client::generate(const Context& ctx, const Prompt& prompt) const {
    const outbound::Response response = TRY(exchange(ctx, prompt, dialect_->textRequest(prompt)));
    Turn turn = TRY(turnOf(response));
    // Blank text is a failure here even if the turn holds a refusal, so callers needn't test for
    // it.
    if (trim(turn.text).empty()) return api_.failure(Kind::failed, response.status, "empty answer");
    return std::move(turn.text);
}

Result<> Client::stream(const Context& ctx, const Prompt& prompt, const TextSink& onText) const {
    json::Object fields = dialect_->textRequest(prompt);
    fields["stream"] = true;
    const std::string body = encodeBody(prompt, std::move(fields));
    outbound::Request request = post(body);
    request.headers.set("Accept", "text/event-stream");
    request.maxBodySize = maxStreamSize;
    outbound::Stream answer = TRY(api_.open(ctx.withTimeout(timeout()), address(), std::move(request)));
    const int status = answer.head().status;

    bool delivered = false;
    // The parser is emptied before more is read, because one read may hold several events. An
    // empty piece while the stream goes on means that it needs more bytes. An empty read is fed as
    // well, since that is how the parser learns that the body has ended; without it the loop would
    // not finish.
    for (StreamParser parser(*dialect_); !parser.ended();) {
        const auto piece = parser.next();
        if (!piece) return faultyAnswer(status, piece.error());
        if (!piece->empty()) {
            // An error from `onText` leaves at once and unchanged, so a caller can stop the stream
            // this way.
            TRY(onText(*piece));
            delivered = true;
        } else if (!parser.ended()) {
            const auto bytes = answer.read();
            if (!bytes) return api_.interrupted(bytes.error(), status);
            parser.feed(*bytes);
        }
    }
    if (!delivered) return api_.failure(Kind::failed, status, "empty answer");
    return {};
}

Result<Turn> Client::toolTurn(const Context& ctx, const Prompt& prompt, std::span<const Tool> tools,
                              std::span<const TurnMessage> history) const {
    return turnOf(TRY(exchange(ctx, prompt, dialect_->toolRequest(prompt, tools, history))));
}

std::string Client::encodeBody(const Prompt& prompt, json::Object fields) const {
    fields["model"] = settings_.model;
    fields["max_tokens"] = prompt.maxTokens;
    return json::encode(fields);
}

outbound::Request Client::post(std::string_view body) const {
    outbound::Request request{.method = "POST", .headers = dialect_->headers(settings_.apiKey), .body = body};
    request.headers.set("Content-Type", "application/json");
    return request;
}

Result<outbound::Response> Client::exchange(const Context& ctx, const Prompt& prompt, json::Object fields) const {
    const std::string body = encodeBody(prompt, std::move(fields));
    return api_.fetch(ctx.withTimeout(timeout()), address(), post(body));
}

Result<Turn> Client::turnOf(const outbound::Response& response) const {
    // Parts of the answer are passed on as they stand, and our replies are valid UTF-8.
    auto turn = dialect_->parseTurn(repairUtf8(response.body));
    if (!turn) return faultyAnswer(response.status, turn.error());
    return turn;
}

Error Client::faultyAnswer(int status, const Error& fault) const {
    // Taking the message off the end of the full text leaves the context that `wrap` added. That
    // label is kept whole, and the limit of 200 applies to the message.
    const std::string label(withoutSuffix(fault.text(), fault.message()));
    return api_.failure(Kind::failed, status, label + api_.excerpt(fault.message(), maxFaultSize));
}

}  // namespace orvane::askquenti
