#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "askquenti/dialect.h"
#include "config/providers.h"
#include "provider/api.h"

namespace orvane::askquenti {

/// Talks to the configured language model. It knows nothing of people or allowances, retries nothing and logs
/// nothing. Safe from any thread.
///
/// An error is a `provider::Failure`, except the caller's own: its cancellation, or what `onText` returned.
class Client {
public:
    using TextSink = std::function<Result<>(std::string_view)>;

    static Result<Client> create(const config::AskQuenti& settings);

    /// The limit of one call, its answer included.
    Duration timeout() const { return std::chrono::seconds(settings_.timeoutSeconds); }

    /// The answer exactly as it came; never blank.
    Result<std::string> generate(const Context& ctx, const Prompt& prompt) const;
    /// Passes each piece of the answer to `onText` as it arrives, on the caller's thread.
    Result<> stream(const Context& ctx, const Prompt& prompt, const TextSink& onText) const;
    /// One step of a conversation in which the model may ask for `tools` to be used.
    Result<Turn> toolTurn(const Context& ctx, const Prompt& prompt, std::span<const Tool> tools,
                          std::span<const TurnMessage> history) const;

private:
    Client(config::AskQuenti settings, const Dialect& dialect);

    std::string address() const { return settings_.baseUrl + std::string(dialect_->path()); }
    std::string encodeBody(const Prompt& prompt, json::Object fields) const;
    outbound::Request post(std::string_view body) const;
    Result<outbound::Response> exchange(const Context& ctx, const Prompt& prompt, json::Object fields) const;
    Result<Turn> turnOf(const outbound::Response& response) const;
    /// The failure for an answer that could not be read, or that reported an error.
    Error faultyAnswer(int status, const Error& fault) const;

    config::AskQuenti settings_;
    const Dialect* dialect_;
    provider::Api api_;
};

}  // namespace orvane::askquenti
