#include "app/assistant/assistant.h"

#include <algorithm>

#include "app/assistant/ask.h"
#include "base/log.h"
#include "base/text.h"

namespace orvane::app {
namespace {

constexpr std::string_view feedbackFeatures[] = {"website", "doc"};
constexpr std::string_view feedbackRatings[] = {"up", "down"};
constexpr std::string_view feedbackReasons[] = {"layout", "copy", "colours", "off-topic"};

Result<json::Value> status(Call& /*call*/, Assistant& assistant) {
    const Providers& providers = *assistant.providers;
    json::Object answer{{"available", providers.model.has_value()},
                        {"photos", providers.photos != nullptr},
                        {"webSearch", assistant.web.canSearch()}};
    if (providers.photos) answer["photoSource"] = providers.photos->source();
    return answer;
}

struct FeedbackRequest {
    std::string feature, rating;
    std::vector<std::string> reasons;
};
BOOST_DESCRIBE_STRUCT(FeedbackRequest, (), (feature, rating, reasons))

Result<json::Value> feedback(Call& call, Assistant& assistant, const FeedbackRequest& request) {
    const auto isReason = [](std::string_view reason) { return std::ranges::count(feedbackReasons, reason) > 0; };
    if (std::ranges::count(feedbackFeatures, request.feature) == 0 ||
        std::ranges::count(feedbackRatings, request.rating) == 0 ||
        request.reasons.size() > std::size(feedbackReasons) || !std::ranges::all_of(request.reasons, isReason)) {
        return errInvalid("Invalid feedback.");
    }
    if (assistant.feedbackLimiter.allow("ask-fb:" + call.user.id)) {
        log::info("ask quenti feedback", {{"user", call.user.id},
                                          {"feature", request.feature},
                                          {"rating", request.rating},
                                          {"reasons", join(request.reasons, ",")}});
    }
    return json::Object();
}

}  // namespace

void registerAskQuenti(Server& server, std::shared_ptr<Providers> providers) {
    const auto assistant = std::make_shared<Assistant>(server, std::move(providers));
    handle(server, "AskQuenti.status", assistant, status);
    handle(server, "AskQuenti.feedback", assistant, feedback);
    registerAskWriting(server, assistant);
    registerAskSites(server, assistant);
    registerAskDesigns(server, assistant);
    registerAskCode(server, assistant);
    registerAskAgent(server, assistant);
    registerAskLookups(server, assistant);
}

}  // namespace orvane::app
