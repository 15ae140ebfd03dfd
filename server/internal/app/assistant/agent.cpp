#include "app/assistant/ask.h"
#include "base/log.h"
#include "base/text.h"

namespace orvane::app {
namespace {

using askquenti::Stop;

constexpr size_t runUnits = 4;
constexpr int64_t maxTurns = 60;
constexpr size_t maxPayloadSize = 2 * MiB;
constexpr size_t maxRunIdSize = 64;

struct TurnRequest {
    std::string runId, prompt, language;
    std::vector<askquenti::TurnMessage> messages;
};
BOOST_DESCRIBE_STRUCT(TurnRequest, (), (runId, prompt, language, messages))

struct AdmittedTurn {
    Slots::Slot slot;
    std::shared_ptr<askquenti::AgentRun> run;
};

/// Only the turn that starts a run is checked and charged.
Result<AdmittedTurn> admitTurn(const Call& call, Assistant& assistant, const TurnRequest& request) {
    if (auto run = assistant.runs.find(call.user.id, request.runId)) {
        Slots::Slot slot = TRY(assistant.providers->admission.readmit());
        return AdmittedTurn{std::move(slot), std::move(run)};
    }
    auto [slot, message] = TRY(askStart(call.server, assistant, call.user, runUnits, request.prompt));
    return AdmittedTurn{std::move(slot), assistant.runs.start(call.user.id, request.runId, std::move(message))};
}

std::string_view stopName(Stop stop) {
    if (stop == Stop::maxTokens) return "max_tokens";
    return stop == Stop::tools ? "tools" : "done";
}

Result<json::Value> agentTurn(Call& call, Assistant& assistant, const json::Slice& payload) {
    if (payload.text.size() > maxPayloadSize) {
        return errorResult("TOO_LONG", "This design grew too long for Quenti to keep working on.");
    }
    const auto request = TRY(decode<TurnRequest>(payload.text));
    if (request.runId.empty() || request.runId.size() > maxRunIdSize) return errInvalid("Invalid run.");
    const auto [slot, run] = TRY(admitTurn(call, assistant, request));
    const int64_t number = ++run->turns;
    if (number > maxTurns) return errorResult("TOO_LONG", "Quenti took too many steps on this design.");

    const Instant started = call.server.clock.monotonic();
    const std::string message = run->firstMessage + askquenti::languageNote(request.language);
    const auto turn = assistant.model().toolTurn(
        call.ctx, {assistant.prompts.designer, message, assistant.budgets.site}, assistant.tools, request.messages);
    if (!turn) return askFailure(call.user, turn.error());
    if (turn->stop == Stop::refusal) {
        log::info("ask quenti: agent refused", {{"user", call.user.id}});
        return errorResult("PROVIDER_ERROR", "Quenti can't make that one. Try describing it differently.");
    }
    log::info("ask quenti: agent turn", {{"user", call.user.id},
                                         {"turn", number},
                                         {"stop", stopName(turn->stop)},
                                         {"calls", turn->calls.size()},
                                         {"seconds", (call.server.clock.monotonic() - started) / 1s}});
    return resultOf({{"stop", stopName(turn->stop)},
                     {"text", trim(turn->text)},
                     {"calls", turn->calls},
                     {"assistant", turn->assistant}});
}

}  // namespace

void registerAskAgent(Server& server, const std::shared_ptr<Assistant>& assistant) {
    handleAsk(server, "AskQuenti.agentTurn", assistant, agentTurn);
}

}  // namespace orvane::app
