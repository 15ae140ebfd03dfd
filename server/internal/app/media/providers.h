#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/rpc.h"
#include "askquenti/admission.h"
#include "askquenti/client.h"
#include "imagegen/client.h"
#include "photos/finder.h"

namespace orvane::app {

/// The paid outside services and the limits on their use, which the picture picker, the brand import and the
/// assistant share. A service that is not set up is absent. Fixed after start-up; safe from any thread.
struct Providers {
    explicit Providers(const Server& server);

    std::optional<askquenti::Client> model;
    askquenti::Admission admission;

    std::unique_ptr<photos::Finder> photos;
    auth::RateLimiter photoLimiter;

    std::unique_ptr<imagegen::Client> generator;
    auth::RateLimiter generationLimiter;
    Slots generations{4};

    /// Spends `count` of the person's hourly stock photo requests, or refuses with "RATE_LIMITED".
    Result<> spendPhotoRequests(const User& user, size_t count);
};

/// Logs a failure of the stock photo finder as `event` and words it for the person, as `outOfOrder` unless the
/// provider is only busy. Any other error comes back unchanged.
Result<json::Value> stockFailure(const User& user, const Error& error, std::string_view event,
                                 std::string_view outOfOrder);

}  // namespace orvane::app
