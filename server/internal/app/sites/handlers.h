#pragma once

#include <memory>
#include <string_view>

#include "app/core/server.h"

/// What this folder's files use of each other's routes.
namespace orvane::app {

/// Counted across the server's own hosts and all custom domains.
struct SiteLimiters {
    explicit SiteLimiters(const Clock& clock)
        : passwords(20, 15min, clock), forms(30, 1h, clock), domainChecks(60, 15min, clock) {}

    auth::RateLimiter passwords;
    auth::RateLimiter forms;
    auth::RateLimiter domainChecks;
};

/// Answers a form's reply. The reply names its site, unless `fixedSlug` does.
void saveSiteForm(const Server& server, SiteLimiters& limiters, http::Request& request, http::Response& response,
                  std::string_view fixedSlug);

void registerWebsites(Server& server);
void registerSitePages(Server& server, const std::shared_ptr<SiteLimiters>& limiters);
void registerSiteAccess(Server& server);
void registerSiteForms(Server& server, const std::shared_ptr<SiteLimiters>& limiters);
void registerDomains(Server& server, const std::shared_ptr<SiteLimiters>& limiters);
void registerDomainAsk(Server& server);
void registerYouTubeEmbed(Server& server);

}  // namespace orvane::app
