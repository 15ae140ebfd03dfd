#include "app/sites/sites.h"

#include "app/sites/handlers.h"

namespace orvane::app {

std::shared_ptr<SiteLimiters> registerSites(Server& server) {
    auto limiters = std::make_shared<SiteLimiters>(server.clock);
    registerWebsites(server);
    registerSitePages(server, limiters);
    registerSiteAccess(server);
    registerSiteForms(server, limiters);
    registerDomains(server, limiters);
    registerDomainAsk(server);
    registerYouTubeEmbed(server);
    return limiters;
}

}  // namespace orvane::app
