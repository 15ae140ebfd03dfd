/*
 * Turns environment variables into the settings of four provider blocks, and refuses combinations
 * that could not work. Each loader reads the three shared settings through `BlockSettings`, then
 * any numbers of its own, and stops early when no provider is named. For a block that is on, the
 * provider's name is checked first, because the later rules on keys and addresses depend on it.
 * The first rule broken ends the load with an error.
 */
#include "config/providers.h"

#include <fmt/core.h>

#include "base/log.h"
#include "base/text.h"
#include "config/environment.h"

namespace orvane::config {
namespace {

/// The three settings that every block has, under its own prefix.
struct BlockSettings {
    // With the prefix "ASK_QUENTI" this reads ASK_QUENTI_PROVIDER, ASK_QUENTI_API_KEY and
    // ASK_QUENTI_BASE_URL.
    explicit BlockSettings(std::string settingPrefix)
        : prefix(std::move(settingPrefix)),
          block{toLower(env(prefix + "_PROVIDER")), env(prefix + "_API_KEY"), envUrl(prefix + "_BASE_URL")} {}

    Result<> requireProvider(std::string_view first, std::string_view second) const {
        if (block.provider == first || block.provider == second) return {};
        return invalidSetting(prefix + "_PROVIDER", quote(first) + " or " + quote(second), block.provider);
    }

    // For example "ASK_QUENTI_PROVIDER=anthropic needs ASK_QUENTI_API_KEY".
    Error missing(std::string_view setting) const {
        return Error(fmt::format("{0}_PROVIDER={1} needs {0}_{2}", prefix, block.provider, setting));
    }

    Result<> checkBaseUrl() const { return checkHttpUrl(prefix + "_BASE_URL", block.baseUrl); }

    // Must stay declared before `block`: members are initialized in this order, and the names that
    // fill `block` are built from the prefix.
    std::string prefix;
    ProviderBlock block;
};

}  // namespace

Result<AskQuenti> loadAskQuenti() {
    const BlockSettings settings("ASK_QUENTI");
    AskQuenti ask{settings.block, env("ASK_QUENTI_MODEL")};
    // The numbers are read before the block is known to be on, so one that is out of range fails
    // the load even with no provider named.
    ask.maxOutputTokens = TRY(envInt("ASK_QUENTI_MAX_OUTPUT_TOKENS", 2000, 100, 16000));
    ask.ratePerHour = TRY(envInt("ASK_QUENTI_RATE_PER_HOUR", 20, 1, 10000));
    ask.timeoutSeconds = TRY(envInt("ASK_QUENTI_TIMEOUT_SECONDS", 60, 5, 110));
    if (!ask.enabled()) {
        if (!ask.apiKey.empty() || !ask.model.empty() || !ask.baseUrl.empty()) {
            log::warn(
                "ASK_QUENTI_API_KEY/MODEL/BASE_URL are set but ASK_QUENTI_PROVIDER is empty; Ask Quenti stays off");
        }
        // A fresh value rather than `ask`, which already holds the numbers and perhaps a key.
        return AskQuenti{};
    }
    TRY(settings.requireProvider("anthropic", "openai"));
    const bool isOpenAI = ask.provider == "openai";
    if (ask.apiKey.empty() && !isOpenAI) return settings.missing("API_KEY");
    // Only "openai" gets here without a key, and a base URL of its own makes up for that.
    if (ask.apiKey.empty() && ask.baseUrl.empty()) {
        return settings.missing("API_KEY (or ASK_QUENTI_BASE_URL for a gateway that takes no key, such as Ollama)");
    }
    if (ask.model.empty()) {
        return Error(
            "ASK_QUENTI_MODEL is required when ASK_QUENTI_PROVIDER is set (the product does not pick a model for you)");
    }
    // An empty base URL passes this check and is then given the provider's public address. The
    // OpenAI default includes "/v1" and the Anthropic one does not, so code that appends paths
    // must allow for that.
    TRY(settings.checkBaseUrl());
    if (ask.baseUrl.empty()) ask.baseUrl = isOpenAI ? "https://api.openai.com/v1" : "https://api.anthropic.com";
    return ask;
}

Result<AskQuentiSearch> loadAskQuentiSearch() {
    const BlockSettings settings("ASK_QUENTI_SEARCH");
    AskQuentiSearch search{settings.block};
    if (!search.enabled()) return search;
    TRY(settings.requireProvider("brave", "searxng"));
    if (search.provider == "brave" && search.apiKey.empty()) return settings.missing("API_KEY");
    // There is no default address to fall back on here. With "brave", an empty base URL is handed
    // on as it is.
    if (search.provider == "searxng" && search.baseUrl.empty()) return settings.missing("BASE_URL");
    TRY(settings.checkBaseUrl());
    return search;
}

Result<AskQuentiImages> loadAskQuentiImages() {
    const BlockSettings settings("ASK_QUENTI_IMAGES");
    AskQuentiImages images{settings.block, TRY(envInt("ASK_QUENTI_IMAGES_PER_HOUR", 60, 1, 1000))};
    if (!images.enabled()) {
        if (!images.apiKey.empty()) {
            log::warn("ASK_QUENTI_IMAGES_API_KEY is set but ASK_QUENTI_IMAGES_PROVIDER is empty; photos stay off");
        }
        return AskQuentiImages{};
    }
    TRY(settings.requireProvider("pexels", "unsplash"));
    if (images.apiKey.empty()) return settings.missing("API_KEY");
    TRY(settings.checkBaseUrl());
    return images;
}

Result<ImageGeneration> loadImageGeneration() {
    const BlockSettings settings("IMAGE_GENERATION");
    ImageGeneration generation{settings.block, splitList(env("IMAGE_GENERATION_MODELS"))};
    generation.perHour = TRY(envInt("IMAGE_GENERATION_PER_HOUR", 20, 1, 1000));
    generation.timeoutSeconds = TRY(envInt("IMAGE_GENERATION_TIMEOUT_SECONDS", 90, 10, 180));
    if (!generation.enabled()) {
        if (!generation.apiKey.empty() || !generation.models.empty() || !generation.baseUrl.empty()) {
            log::warn(
                "IMAGE_GENERATION_API_KEY/MODELS/BASE_URL are set but IMAGE_GENERATION_PROVIDER is empty; picture "
                "generation stays off");
        }
        // Drops the limits read above, so that a block that is off reports 0 for them.
        return ImageGeneration{};
    }
    TRY(settings.requireProvider("openai", "gemini"));
    if (generation.apiKey.empty()) return settings.missing("API_KEY");
    TRY(settings.checkBaseUrl());
    return generation;
}

}  // namespace orvane::config
