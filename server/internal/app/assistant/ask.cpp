#include "app/assistant/ask.h"

#include <fmt/core.h>

#include <algorithm>

#include "app/media/brand_kit.h"
#include "askquenti/answers.h"
#include "base/log.h"
#include "base/text.h"

namespace orvane::app {
namespace {

constexpr size_t maxPromptLength = 4000;
constexpr size_t maxDocumentLength = 12'000;
constexpr size_t lookupsPerHour = 60;
constexpr size_t feedbacksPerHour = 30;

}  // namespace

Budgets::Budgets(int configured)
    : writing(configured),
      plan(std::clamp(configured, 800, 1500)),
      page(std::clamp(configured, 2000, 4000)),
      site(std::clamp(2 * configured, 4000, 8000)),
      code(std::clamp(4 * configured, 8000, 16000)) {}

Assistant::Assistant(const Server& server, std::shared_ptr<Providers> shared)
    : providers(std::move(shared)),
      budgets(server.cfg.askQuenti.maxOutputTokens),
      web(server.cfg.askQuentiSearch),
      tools(askquenti::agentTools({.webSearch = web.canSearch(),
                                   .stockPhotos = providers->photos != nullptr,
                                   .pictureGeneration = providers->generator != nullptr})),
      runs(server.clock),
      webLimiter(lookupsPerHour, 1h, server.clock),
      feedbackLimiter(feedbacksPerHour, 1h, server.clock) {}

Result<Admitted> askStart(const Server& server, Assistant& assistant, const User& user, size_t units,
                          std::string_view prompt, std::string_view document) {
    if (!assistant.providers->model) return errAskNotConfigured;
    TRY(requireVerified(user));
    prompt = trim(prompt);
    if (prompt.empty()) return errInvalid("Tell Quenti what to write.");
    if (countCharacters(prompt) > maxPromptLength) {
        return Error::refusal("TOO_LONG", "That prompt is too long. Keep it under 4,000 characters.");
    }
    Admitted admitted{TRY(assistant.providers->admission.admit(user.id, units))};

    document = cutCharacters(trim(document), maxDocumentLength);
    if (!document.empty()) admitted.message = fmt::format("<document>\n{}\n</document>\n\n", document);
    admitted.message.append(prompt).append(brandNote(server, user.id));
    return admitted;
}

Error askFailure(const User& user, const Error& error) {
    const auto failure = provider::failureOf(error);
    if (!failure) return error;
    const auto& [kind, status, detail] = *failure;
    log::error("ask quenti", {{"user", user.id}, {"kind", nameOf(kind)}, {"status", status}, {"detail", detail}});
    using enum provider::Kind;
    switch (kind) {
        case busy: return Error::refusal("BUSY", "The writing model is busy. Try again in a moment.");
        case config:
            return Error::refusal("PROVIDER_ERROR",
                                  "Ask Quenti isn't working on this server right now. Tell your administrator.");
        case timeout: return Error::refusal("TIMEOUT", "Quenti took too long to answer. Try a shorter request.");
        default: return Error::refusal("PROVIDER_ERROR", "Quenti couldn't write that. Please try again.");
    }
}

Result<std::string> askModel(const Call& call, const Assistant& assistant, const askquenti::Prompt& prompt) {
    auto answer = assistant.model().generate(call.ctx, prompt);
    if (!answer) return askFailure(call.user, answer.error());
    return answer;
}

Error unusableAnswer(const User& user, std::string_view answer, std::string_view event, std::string_view apology) {
    log::error(event, {{"user", user.id}, {"length", answer.size()}});
    return Error::refusal("PROVIDER_ERROR", std::string(apology));
}

Result<json::Value> askForObject(const Call& call, const Assistant& assistant, const askquenti::Prompt& prompt,
                                 std::string_view event, std::string_view apology) {
    const std::string answer = TRY(askModel(call, assistant, prompt));
    const auto object = askquenti::extractJSONObject(answer);
    if (!object) return unusableAnswer(call.user, answer, event, apology);
    return resultOf({{"json", *object}});
}

Result<json::Value> shownToEditor(Result<json::Value> outcome) {
    if (outcome || outcome.error().code() == "INVALID_ARGUMENT" || outcome.error().code() == "NOT_PERMITTED") {
        return outcome;
    }
    return asErrorResult(outcome.error());
}

}  // namespace orvane::app
