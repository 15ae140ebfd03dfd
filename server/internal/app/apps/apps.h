#pragma once

#include <functional>
#include <memory>

#include "app/core/middleware.h"
#include "app/core/server.h"
#include "app/core/user.h"
#include "apps/catalog.h"
#include "apps/fetcher.h"
#include "apps/key_cipher.h"
#include "apps/oauth_client.h"
#include "base/slots.h"

namespace orvane::app {

/// The payload of a method that needs no more than the app.
struct AppRef {
    std::string appId;
};
BOOST_DESCRIBE_STRUCT(AppRef, (), (appId))

/// What the handlers of apps share. Filled in before the listener starts; each member guards its own state.
struct AppRuntime {
    explicit AppRuntime(const Server& server);

    apps::Catalog catalog;
    apps::Fetcher fetcher;
    const apps::OAuthClient oauth;
    const apps::KeyCipher keyCipher;
    auth::RateLimiter limiter;  ///< Requests, for each person and app.
    auth::RateLimiter shares;   ///< Pictures and videos, for each person and app.
    Slots refresh{1};           ///< Held while a person's token is being refreshed.

    /// The ids of the previews that the person may see and install. Set by the developer portal.
    std::function<apps::Names(const User&)> visiblePreviews = [](const User&) { return apps::Names(); };
};

/// Loads the local apps, and adds the "Apps" methods and the routes of frames, connections and shares.
std::shared_ptr<AppRuntime> registerApps(Server& server);

HotlinkSources hotlinkSources(std::shared_ptr<const AppRuntime> runtime);

}  // namespace orvane::app
