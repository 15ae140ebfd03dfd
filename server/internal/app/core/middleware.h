#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "http/message.h"

/// Each layer wraps the next handler. The configuration outlives them.
namespace orvane::app {

/// Takes the client's address from the last entry of "X-Forwarded-For": the one that our own proxy added.
http::Handler forwardedFor(http::Handler next);

/// Logs what a handler throws and answers 500.
http::Handler recoverer(http::Handler next);

/// Where apps may load pictures from, as " https://host" for each host. The catalogue changes while the
/// server runs, so these are asked on every request.
struct HotlinkSources {
    std::function<std::string()> ofListedApps = [] { return std::string(); };
    std::function<std::string(std::string_view path)> ofFrame = [](std::string_view) { return std::string(); };
};

/// Sets the headers that confine a page, chosen by path. A handler may still replace them.
http::Handler securityHeaders(const config::Config& cfg, HotlinkSources hotlinks, http::Handler next);

/// The Content-Security-Policy of a published page that may connect to `connectSources` and be framed by
/// `frameAncestors`.
std::string publishedSiteCSP(std::string_view connectSources = "'self'", std::string_view frameAncestors = "'self'");

/// The policy of the YouTube wrapper page, which only pages of its own origin may frame. Published pages may
/// frame its path, and would borrow the rights of any answer on it, even an error, that came without a policy.
inline constexpr std::string_view youTubeEmbedCSP =
    "default-src 'none'; style-src 'unsafe-inline'; "
    "frame-src https://www.youtube.com https://www.youtube-nocookie.com; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'self'";

/// Refuses state-changing API requests that another site's page could have made.
http::Handler csrf(const config::Config& cfg, http::Handler next);

}  // namespace orvane::app
