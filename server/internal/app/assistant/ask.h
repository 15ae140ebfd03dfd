#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/core/rpc.h"
#include "app/media/providers.h"
#include "askquenti/agent.h"
#include "askquenti/prompts.h"
#include "askquenti/web.h"

/// What the assistant's methods share. Private to this area.
namespace orvane::app {

inline constexpr ErrorKind errAskNotConfigured{
    "Ask Quenti isn't set up on this server. Ask your administrator to add a model key.", "NOT_CONFIGURED"};

/// The most tokens that the model may write, by what it is asked for.
struct Budgets {
    explicit Budgets(int configured);
    int writing, plan, page, site, code;
};

/// Fixed after start-up, but for members that guard their own state.
struct Assistant {
    Assistant(const Server& server, std::shared_ptr<Providers> shared);

    /// Only for a request that has been admitted.
    const askquenti::Client& model() const { return *providers->model; }

    const std::shared_ptr<Providers> providers;
    const askquenti::Prompts& prompts = askquenti::prompts();
    const Budgets budgets;
    const askquenti::Web web;
    const std::vector<askquenti::Tool> tools;
    askquenti::AgentRuns runs;
    auth::RateLimiter webLimiter;
    auth::RateLimiter feedbackLimiter;
};

/// Leave to call the model, for as long as this lives.
struct Admitted {
    Slots::Slot slot;
    std::string message;  ///< The person's request, after their document and before their brand.
};

/// Checks the person and their prompt, spends `units` of their allowance and takes a slot. Every error is a refusal.
Result<Admitted> askStart(const Server& server, Assistant& assistant, const User& user, size_t units,
                          std::string_view prompt, std::string_view document = {});

/// Logs a failure of the model and words it as a refusal. Any other error comes back unchanged.
Error askFailure(const User& user, const Error& error);

/// The model's whole answer, or `askFailure`.
Result<std::string> askModel(const Call& call, const Assistant& assistant, const askquenti::Prompt& prompt);

/// Logs `event` about an answer that lacks what was asked for, and refuses with `apology`.
Error unusableAnswer(const User& user, std::string_view answer, std::string_view event, std::string_view apology);

/// `askModel`, giving the JSON object in its answer as the result's "json", or else `unusableAnswer`.
Result<json::Value> askForObject(const Call& call, const Assistant& assistant, const askquenti::Prompt& prompt,
                                 std::string_view event, std::string_view apology);

/// The editor shows each of the assistant's refusals as an `errorResult`, but for bad input and missing rights.
Result<json::Value> shownToEditor(Result<json::Value> outcome);

/// Like `handle`, with the method's outcome passed through `shownToEditor`.
template <class Request>
void handleAsk(Server& server, std::string_view name, std::shared_ptr<Assistant> assistant,
               Result<json::Value> (*method)(Call&, Assistant&, const Request&)) {
    server.rpc[std::string(name)] = [assistant, method](Call& call, std::string_view payload) -> Result<json::Value> {
        return shownToEditor(method(call, *assistant, TRY(decode<Request>(payload))));
    };
}

void registerAskWriting(Server& server, const std::shared_ptr<Assistant>& assistant);
void registerAskSites(Server& server, const std::shared_ptr<Assistant>& assistant);
void registerAskDesigns(Server& server, const std::shared_ptr<Assistant>& assistant);
void registerAskCode(Server& server, const std::shared_ptr<Assistant>& assistant);
void registerAskAgent(Server& server, const std::shared_ptr<Assistant>& assistant);
void registerAskLookups(Server& server, const std::shared_ptr<Assistant>& assistant);

}  // namespace orvane::app
