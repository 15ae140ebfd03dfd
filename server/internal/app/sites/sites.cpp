#include "app/sites/sites.h"

#include <fmt/core.h>

#include "app/sites/handlers.h"
#include "app/sites/site.h"
#include "base/ip_address.h"
#include "base/log.h"
#include "dns/names.h"

namespace orvane::app {
namespace {

/// A host may set cookies for its parent domains up to its registrable one, so a site there could plant one on a
/// program of ours. Browsers take a name without a registrable domain, such as "localhost" or an address, only as it
/// is.
bool sharesRegistrableDomain(const config::Config& cfg, const std::string& host) {
    if (host.empty() || IpAddress::parse(host)) return false;
    const std::string registrable = dns::registrableDomain(host);
    return !registrable.empty() && registrable == dns::registrableDomain(siteHost(cfg, "site"));
}

void warnOfSharedDomain(const config::Config& cfg, std::string_view setting) {
    log::warn(fmt::format("SITES_DOMAIN shares a registrable domain with {}; a site can set cookies for it", setting),
              {{"sitesDomain", cfg.sitesDomain}});
}

void warnOfSharedOrigins(const config::Config& cfg) {
    if (cfg.sitesDomain.empty()) {
        return log::warn(
            "SITES_DOMAIN not set; published sites are served on the editor's own host, where a hostile page can "
            "read what its signed-in visitors can see");
    }
    const std::string editor = dns::hostnameOf(cfg.publicUrl);
    if (sharesRegistrableDomain(cfg, editor)) warnOfSharedDomain(cfg, "PUBLIC_URL");
    // LIVE_URL is PUBLIC_URL unless it is set, and any address on the editor's host has had its warning.
    for (const auto& [setting, address] : cfg.otherOwnAddresses()) {
        const std::string host = dns::hostnameOf(address);
        if (host != editor && sharesRegistrableDomain(cfg, host)) warnOfSharedDomain(cfg, setting);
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
