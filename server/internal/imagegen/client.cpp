#include "imagegen/client.h"

#include <algorithm>

#include "base/text.h"

namespace orvane::imagegen {
namespace {

constexpr Duration listingLifetime = 10min;
/// Less than a response may take: a listing that outlasted each caller would never end in the fallback.
constexpr Duration maxListingTime = 90s;

/// Each provider's newer family first, which is the one that takes a reference picture; then by version.
void sortBestFirst(std::vector<std::string>& ids) {
    std::ranges::sort(ids, std::greater(), [](std::string_view id) { return std::pair(canReference(id), id); });
}

}  // namespace

Result<std::unique_ptr<Client>> Client::create(const config::ImageGeneration& settings, const Clock& clock) {
    if (settings.provider != "openai" && settings.provider != "gemini") {
        return Error("unknown image provider " + quote(settings.provider));
    }
    auto studio = settings.provider == "openai" ? openAIStudio(settings) : googleStudio(settings);
    return std::unique_ptr<Client>(new Client(settings, std::move(studio), clock));
}

std::vector<Model> Client::models(const Context& ctx) {
    std::vector<Model> models;
    for (const std::string& id : settings_.models.empty() ? listedModels(ctx) : settings_.models) {
        models.push_back(modelNamed(id));
    }
    return models;
}

bool Client::has(const Context& ctx, std::string_view modelId) {
    return std::ranges::count(models(ctx), modelId, &Model::id) > 0;
}

Result<imaging::Picture> Client::generate(const Context& ctx, const Order& order) const {
    return studio_->generate(ctx.withTimeout(timeout()), order);
}

std::vector<std::string> Client::listedModels(const Context& ctx) {
    if (const std::lock_guard lock(mutex_); !listed_.empty() && clock_.monotonic() - listedAt_ < listingLifetime) {
        return listed_;
    }
    const Context limited = ctx.withTimeout(std::min(timeout(), maxListingTime));
    auto ids = studio_->listModels(limited).value_or(std::vector<std::string>());
    sortBestFirst(ids);
    if (ids.empty()) ids = studio_->fallbackModels();
    // One person's leaving says nothing about the provider, and must not shorten everybody's list.
    if (ctx.done()) return ids;

    const std::lock_guard lock(mutex_);
    listed_ = ids;
    listedAt_ = clock_.monotonic();
    return ids;
}

}  // namespace orvane::imagegen
