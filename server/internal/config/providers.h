#pragma once

#include <string>
#include <vector>

#include "base/result.h"

/// The settings of outside providers. A block is on when it names its provider; the numbers of one that is
/// off are 0.
namespace orvane::config {

struct ProviderBlock {
    std::string provider;  ///< Lower case.
    std::string apiKey;
    std::string baseUrl;  ///< Without a trailing slash.

    bool enabled() const { return !provider.empty(); }
};

/// The assistant's model: "anthropic" or "openai".
struct AskQuenti : ProviderBlock {
    std::string model;
    int maxOutputTokens = 0;
    int ratePerHour = 0;
    int timeoutSeconds = 0;
};

/// Web search: "brave" or "searxng".
struct AskQuentiSearch : ProviderBlock {};

/// Stock photos: "pexels" or "unsplash".
struct AskQuentiImages : ProviderBlock {
    int perHour = 0;
};

/// Generated pictures: "openai" or "gemini".
struct ImageGeneration : ProviderBlock {
    std::vector<std::string> models;
    int perHour = 0;
    int timeoutSeconds = 0;
};

Result<AskQuenti> loadAskQuenti();
Result<AskQuentiSearch> loadAskQuentiSearch();
Result<AskQuentiImages> loadAskQuentiImages();
Result<ImageGeneration> loadImageGeneration();

}  // namespace orvane::config
