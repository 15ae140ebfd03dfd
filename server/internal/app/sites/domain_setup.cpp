#include "app/sites/domain_setup.h"

#include <fmt/core.h>

#include "base/text.h"
#include "dns/names.h"
#include "dns/resolver.h"

namespace orvane::app {
namespace {

enum class Level { apex, below };

struct Route {
    std::string type, value;
};

std::string domainTarget(const config::Config& cfg) {
    return cfg.siteDomainTarget.empty() ? dns::hostnameOf(cfg.publicUrl) : cfg.siteDomainTarget;
}

Route routeTo(const IpAddress& address) { return {address.isV4() ? "A" : "AAAA", address.text()}; }

Route routeFor(const config::Config& cfg, Level level, const std::vector<IpAddress>& serverAddresses) {
    const std::string target = domainTarget(cfg);
    // DNS allows no CNAME at an apex.
    if (level == Level::below && dns::publicName(target)) return {"CNAME", target};
    if (const auto v4 = std::ranges::find_if(serverAddresses, &IpAddress::isV4); v4 != serverAddresses.end()) {
        return routeTo(*v4);
    }
    if (const auto configured = IpAddress::parse(cfg.siteDomainIp)) return routeTo(*configured);
    return {"ALIAS", target};
}

}  // namespace

std::vector<std::string> appHosts(const config::Config& cfg) {
    std::vector<std::string> hosts;
    const auto add = [&hosts](const std::string& url) {
        if (std::string host = dns::hostnameOf(url); !host.empty()) hosts.push_back(std::move(host));
    };
    add(cfg.publicUrl);
    for (const auto& [setting, address] : cfg.otherOwnAddresses()) add(address);
    return hosts;
}

bool reservedDomain(const config::Config& cfg, std::string_view name) {
    std::vector<std::string> hosts = appHosts(cfg);
    if (!cfg.sitesDomain.empty()) hosts.push_back(cfg.sitesDomain);
    return std::ranges::any_of(hosts,
                               [&](const std::string& host) { return name == host || name.ends_with('.' + host); });
}

bool domainsAvailable(const config::Config& cfg) {
    return cfg.customDomains && (!cfg.siteDomainIp.empty() || dns::publicName(domainTarget(cfg)));
}

std::vector<IpAddress> addressesOf(const Context& ctx, std::string_view name) {
    return dns::lookupHost(ctx.withTimeout(domainLookupLimit), name).value_or(std::vector<IpAddress>());
}

std::vector<IpAddress> serverAddrs(const Context& ctx, const config::Config& cfg) {
    std::vector<IpAddress> addresses;
    if (const auto configured = IpAddress::parse(cfg.siteDomainIp)) addresses.push_back(*configured);
    if (const std::string target = domainTarget(cfg); dns::publicName(target)) {
        std::ranges::copy(addressesOf(ctx, target), std::back_inserter(addresses));
    }
    return addresses;
}

std::array<DomainRecord, 2> domainRecords(const config::Config& cfg, const std::string& domain, std::string_view token,
                                          const std::vector<IpAddress>& serverAddresses) {
    const std::string registrable = dns::registrableDomain(domain);
    const bool isApex = registrable.empty() || registrable == domain;
    const std::string subName(withoutSuffix(domain, '.' + registrable));
    const Route route = routeFor(cfg, isApex ? Level::apex : Level::below, serverAddresses);
    return {{{.type = "TXT",
              .host = std::string(verificationLabel) + (isApex ? "" : '.' + subName),
              .name = fmt::format("{}.{}", verificationLabel, domain),
              .value = fmt::format("{}{}", verificationPrefix, token),
              .purpose = "Proves this domain is yours. Keep it in place."},
             {.type = route.type,
              .host = isApex ? "@" : subName,
              .name = domain,
              .value = route.value,
              .purpose = "Sends visitors to this server."}}};
}

}  // namespace orvane::app
