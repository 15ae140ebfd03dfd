/*
 * Creates the outside services that the configuration enables and holds the limits on their use. A
 * client that cannot be created is logged and left empty, so the server still starts and the
 * handlers find that service absent. The stock photo helpers below give every caller the same
 * allowance and the same wording of failures.
 */
#include "app/media/providers.h"

#include "app/media/media.h"
#include "base/log.h"

namespace orvane::app {
namespace {

// Works for both kinds of holder in Providers, the optional and the unique_ptr. On failure the
// holder is left untouched, which at start-up means empty.
template <class Holder, class Service>
void adopt(Holder& holder, Result<Service> service, std::string_view event) {
    if (!service) return log::error(event, {{"err", service.error()}});
    holder = *std::move(service);
}

}  // namespace

Providers::Providers(const Server& server)
    : admission(server.cfg.askQuenti.ratePerHour, server.clock),
      photoLimiter(server.cfg.askQuentiImages.perHour, 1h, server.clock),
      generationLimiter(server.cfg.imageGeneration.perHour, 1h, server.clock) {
    const config::Config& cfg = server.cfg;
    if (cfg.askQuenti.enabled()) adopt(model, askquenti::Client::create(cfg.askQuenti), "ask quenti");
    if (cfg.askQuentiImages.enabled()) {
        adopt(photos, photos::Finder::create(cfg.askQuentiImages, server.clock), "ask quenti photos");
    }
    if (cfg.imageGeneration.enabled()) {
        adopt(generator, imagegen::Client::create(cfg.imageGeneration, server.clock), "image generation");
    }
}

Result<> Providers::spendPhotoRequests(const User& user, size_t count) {
    // All uses of stock photos share one key per person, so a search and a download draw on the
    // same hourly total.
    if (photoLimiter.allow("photos:" + user.id, count)) return {};
    return Error::refusal("RATE_LIMITED", "You've used your photo searches for now. Try again in a little while.");
}

std::shared_ptr<Providers> connectProviders(const Server& server) { return std::make_shared<Providers>(server); }

Result<json::Value> stockFailure(const User& user, const Error& error, std::string_view event,
                                 std::string_view outOfOrder) {
    const auto failure = provider::failureOf(error);
    if (!failure) return error;
    const auto& [kind, status, detail] = *failure;
    // The status and detail go to the log only; the person sees just the code and message chosen
    // below.
    log::error(event, {{"user", user.id}, {"kind", nameOf(kind)}, {"status", status}, {"detail", detail}});
    if (kind == provider::Kind::busy) return errorResult("BUSY", "The photo service is busy. Try again in a moment.");
    return errorResult("PROVIDER_ERROR", outOfOrder);
}

}  // namespace orvane::app
