#pragma once

#include <memory>

#include "app/core/server.h"

namespace orvane::app {

struct SiteLimiters;

/// Adds the "Website" methods, the published pages with their forms, the YouTube page and the TLS ask.
std::shared_ptr<SiteLimiters> registerSites(Server& server);

/// Answers every request for a site's own host: a name below `SITES_DOMAIN` with the site of that address, and,
/// with custom domains on, a public name other than the server's own with the site that verified it; a host that
/// names no site gets 404. Such a request never reaches `next`. The server outlives the handler.
http::Handler customDomains(const Server& server, std::shared_ptr<SiteLimiters> limiters, http::Handler next);

}  // namespace orvane::app
