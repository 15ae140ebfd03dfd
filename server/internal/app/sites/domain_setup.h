#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/ip_address.h"
#include "config/config.h"
#include "json/record.h"

/// The names that this server answers to, and the DNS records that bring a custom domain to it.
namespace orvane::app {

/// Of a verification, and of each search for addresses.
inline constexpr Duration domainLookupLimit = 4s;
/// Before a domain, the name of its TXT record; before a token, that record's value.
inline constexpr std::string_view verificationLabel = "_quenti-verify";
inline constexpr std::string_view verificationPrefix = "quenti-verify=";

/// The server's own host names; never an empty one.
std::vector<std::string> appHosts(const config::Config& cfg);
/// Whether `name` is one of them or the sites' domain, or lies below one of those.
bool reservedDomain(const config::Config& cfg, std::string_view name);
/// Whether custom domains are on, and there is something to point them at.
bool domainsAvailable(const config::Config& cfg);

/// Empty when the lookup fails.
std::vector<IpAddress> addressesOf(const Context& ctx, std::string_view name);
/// Where a domain must lead to reach this server.
std::vector<IpAddress> serverAddrs(const Context& ctx, const config::Config& cfg);

struct DomainRecord {
    std::string type;
    std::string host;  ///< Relative to the registrable domain, as registrars' forms ask for it.
    std::string name, value, purpose;
};
BOOST_DESCRIBE_STRUCT(DomainRecord, (), (type, host, name, value, purpose))

/// The record that proves the domain, then the one that routes it.
std::array<DomainRecord, 2> domainRecords(const config::Config& cfg, const std::string& domain, std::string_view token,
                                          const std::vector<IpAddress>& serverAddresses);

}  // namespace orvane::app
