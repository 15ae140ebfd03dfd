#include "app/sites/sites.h"

#include "app/sites/handlers.h"
#include "app/sites/site.h"
#include "base/ip_address.h"
#include "base/log.h"
#include "dns/names.h"

namespace orvane::app {
namespace {

/// A host may set cookies for its parent domains up to its registrable one, so a site there could plant one on the
/// editor. Browsers take a name without a registrable domain, such as "localhost" or an address, only as it is.
bool sharesRegistrableDomain(const config::Config& cfg) {
    const std::string editor = dns::hostnameOf(cfg.publicUrl);
    if (IpAddress::parse(editor)) return false;
    const std::string registrable = dns::registrableDomain(editor);
    return !registrable.empty() && registrable == dns::registrableDomain(siteHost(cfg, "site"));
}

void warnOfSharedOrigins(const config::Config& cfg) {
    if (cfg.sitesDomain.empty()) {
        log::warn(
            "SITES_DOMAIN not set; published sites are served on the editor's own host, where a hostile page can "
            "read what its signed-in visitors can see");
    } else if (sharesRegistrableDomain(cfg)) {
        log::warn("SITES_DOMAIN shares a registrable domain with PUBLIC_URL; a site can set cookies for the editor",
                  {{"sitesDomain", cfg.sitesDomain}});
    }
}

}  // namespace

std::shared_ptr<SiteLimiters> registerSites(Server& server) {
    warnOfSharedOrigins(server.cfg);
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
