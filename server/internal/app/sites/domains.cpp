#include <fmt/core.h>

#include "app/sites/domain_setup.h"
#include "app/sites/handlers.h"
#include "app/sites/site.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "dns/names.h"
#include "dns/resolver.h"

namespace orvane::app {
namespace {

constexpr int maxDomainsPerSite = 10;
constexpr size_t tokenSize = 32;

constexpr ErrorKind errNoSuchDomain{"That domain isn’t on this website.", "INVALID_ARGUMENT"};

/// Why a domain is still pending. These are answers for the editor to show, not failures.
using Problem = std::string_view;
constexpr Problem noProblem;
constexpr Problem dnsUnreadable = "DNS for this domain could not be read just now. Try again in a minute.";
constexpr Problem recordMissing = "The TXT record isn’t there yet. New records can take a few minutes to appear.";
constexpr Problem connectedElsewhere = "This domain is connected to another website here. Remove it there first.";

struct DomainRequest : SiteRequest {
    std::string domain;
};
BOOST_DESCRIBE_STRUCT(DomainRequest, (SiteRequest), (domain))

struct SiteDomain {
    std::string domain, token;
    bool verified = false;
};
BOOST_DESCRIBE_STRUCT(SiteDomain, (), (domain, token, verified))

Result<std::string> editableSite(const Call& call, const SiteRequest& request) {
    if (!domainsAvailable(call.server.cfg)) return errInvalid("This server doesn’t offer custom domains.");
    return changeableSite(call, request);
}

Result<> admitCheck(const Call& call, SiteLimiters& limiters) {
    if (limiters.domainChecks.allow("domain:" + call.user.id)) return {};
    return errInvalid("Too many domain checks. Try again in a few minutes.");
}

Result<std::optional<SiteDomain>> loadDomain(const Call& call, const std::string& slug, const std::string& domain) {
    return call.db.maybe<SiteDomain>(
        "SELECT domain, token, verified_at IS NOT NULL FROM site_domains WHERE slug = $1 AND domain = $2", slug,
        domain);
}

Result<std::vector<std::string>> publishedTokens(const Context& ctx, std::string_view domain) {
    const auto records =
        TRY(dns::lookupTXT(ctx.withTimeout(domainLookupLimit), fmt::format("{}.{}", verificationLabel, domain)));
    std::vector<std::string> tokens;
    for (const std::string& record : records) {
        const std::string_view text = trim(record);
        if (text.starts_with(verificationPrefix))
            tokens.push_back(storableText(withoutPrefix(text, verificationPrefix)));
    }
    return tokens;
}

/// Takes the domain from a site whose token is no longer published. One whose token still is keeps it: the
/// index that allows one verified row for each domain decides, also between simultaneous claims.
Result<Problem> claimDomain(const Call& call, const std::string& slug, SiteDomain& row,
                            const std::vector<std::string>& published) {
    auto tx = TRY(call.db.begin());
    TRY(
        tx.exec("UPDATE site_domains SET verified_at = NULL "
                "WHERE domain = $1 AND slug <> $2 AND verified_at IS NOT NULL AND token <> ALL ($3)",
                row.domain, slug, published));
    const auto claimed =
        tx.exec("UPDATE site_domains SET verified_at = now() WHERE domain = $1 AND slug = $2 AND token = $3",
                row.domain, slug, row.token);
    if (claimed.failedWith(db::errUniqueViolation)) return connectedElsewhere;
    // The row was removed or moved while DNS was being asked.
    if (TRY(claimed) == 0) return errNoSuchDomain;
    TRY(tx.commit());
    row.verified = true;
    return noProblem;
}

/// A check never takes a site's own verification away.
Result<Problem> verifyDomain(const Call& call, const std::string& slug, SiteDomain& row) {
    const auto published = publishedTokens(call.ctx, row.domain);
    if (!published) return dnsUnreadable;
    if (row.verified) return noProblem;
    if (std::ranges::count(*published, row.token) == 0) return recordMissing;
    return claimDomain(call, slug, row, *published);
}

json::Object domainJSON(const Call& call, const SiteDomain& row, const std::vector<IpAddress>& serverAddresses,
                        Problem problem) {
    const auto addresses = addressesOf(call.ctx, row.domain);
    return {{"domain", row.domain},
            {"url", "https://" + row.domain},
            {"verified", row.verified},
            {"pointing", std::ranges::find_first_of(addresses, serverAddresses) != addresses.end()},
            {"records", domainRecords(call.server.cfg, row.domain, row.token, serverAddresses)},
            {"problem", problem}};
}

Result<json::Value> verifyAndDescribe(const Call& call, const std::string& slug, SiteDomain row) {
    const Problem problem = TRY(verifyDomain(call, slug, row));
    return resultOf({{"domain", domainJSON(call, row, serverAddrs(call.ctx, call.server.cfg), problem)}});
}

Result<json::Value> listDomains(Call& call, const DomainRequest& request) {
    if (!domainsAvailable(call.server.cfg)) return resultOf({{"available", false}, {"domains", json::Array()}});
    const std::string slug = TRY(editableSite(call, request));
    const auto rows = TRY(call.db.all<SiteDomain>(
        "SELECT domain, token, verified_at IS NOT NULL FROM site_domains WHERE slug = $1 ORDER BY created_at", slug));
    const auto serverAddresses = serverAddrs(call.ctx, call.server.cfg);
    json::Array domains;
    for (const SiteDomain& row : rows) domains.emplace_back(domainJSON(call, row, serverAddresses, noProblem));
    return resultOf({{"available", true}, {"domains", std::move(domains)}});
}

Result<json::Value> addDomain(Call& call, SiteLimiters& limiters, const DomainRequest& request) {
    TRY(requireVerified(call.user));
    const std::string slug = TRY(editableSite(call, request));
    const auto domain = dns::cleanDomain(request.domain);
    if (!domain) return errInvalid("Enter a domain name, such as example.com or www.example.com.");
    if (reservedDomain(call.server.cfg, *domain)) {
        return errInvalid("That address belongs to this server, so a website can’t use it.");
    }
    TRY(admitCheck(call, limiters));

    TRY(call.db.exec(
        "INSERT INTO site_domains(domain, slug, token, created_by) SELECT $1, $2, $3, $4 "
        "WHERE (SELECT count(*) FROM site_domains WHERE slug = $2) < $5 ON CONFLICT (domain, slug) DO NOTHING",
        *domain, slug, randomString(idAlphabet, tokenSize), call.user.id, maxDomainsPerSite));
    const auto row = TRY(loadDomain(call, slug, *domain));
    if (!row) return errInvalid(fmt::format("A website can have up to {} domains.", maxDomainsPerSite));
    return verifyAndDescribe(call, slug, *row);
}

Result<json::Value> checkDomain(Call& call, SiteLimiters& limiters, const DomainRequest& request) {
    TRY(requireVerified(call.user));
    const std::string slug = TRY(editableSite(call, request));
    TRY(admitCheck(call, limiters));
    const auto row = TRY(loadDomain(call, slug, dns::hostOf(request.domain)));
    if (!row) return errNoSuchDomain;
    return verifyAndDescribe(call, slug, *row);
}

Result<json::Value> removeDomain(Call& call, const DomainRequest& request) {
    const std::string slug = TRY(editableSite(call, request));
    TRY(call.db.exec("DELETE FROM site_domains WHERE slug = $1 AND domain = $2", slug, dns::hostOf(request.domain)));
    return resultOf();
}

}  // namespace

void registerDomains(Server& server, const std::shared_ptr<SiteLimiters>& limiters) {
    // Owners would have nothing to point their domains at, so the methods answer that none are offered.
    if (const config::Config& cfg = server.cfg; cfg.customDomains && !domainsAvailable(cfg)) {
        const std::string reason = cfg.siteDomainTarget.empty()
                                       ? "not set, and PUBLIC_URL's host is not a public name"
                                       : fmt::format("{} is not a public name", quote(cfg.siteDomainTarget));
        log::warn("custom domains off: CUSTOM_DOMAIN_TARGET", {{"err", reason + ", nor is CUSTOM_DOMAIN_IP set"}});
    }
    handle(server, "Website.listDomains", listDomains);
    handle(server, "Website.addDomain", limiters, addDomain);
    handle(server, "Website.checkDomain", limiters, checkDomain);
    handle(server, "Website.removeDomain", removeDomain);
}

}  // namespace orvane::app
