#include <fmt/core.h>

#include "app/core/middleware.h"
#include "app/core/routes.h"
#include "app/sites/content.h"
#include "app/sites/domain_setup.h"
#include "app/sites/serving.h"
#include "app/sites/site.h"
#include "app/sites/sites.h"
#include "base/text.h"
#include "base/url.h"
#include "dns/names.h"

namespace orvane::app {
namespace {

Result<std::optional<std::string>> siteOfDomain(const db::Execer& db, std::string_view domain) {
    return db.maybe<std::string>("SELECT slug FROM site_domains WHERE domain = $1 AND verified_at IS NOT NULL", domain);
}

/// Points the page's links to its own site at the domain's root, and tells its script which site it is.
std::string domainPage(std::string_view html, std::string_view slug) {
    const std::string oldLink = "href=\"" + sitePath(slug);
    std::string page;
    for (Halves link{.after = html, .found = true}; link.found;) {
        link = splitOnce(link.after, oldLink);
        page += link.before;
        if (link.after.starts_with('/')) {
            page += "href=\"";
        } else if (link.after.starts_with('"') || link.after.starts_with('#')) {
            page += "href=\"/";
        } else if (link.found) {
            page += oldLink;
        }
    }
    constexpr std::string_view rootTag = "<html";
    if (const size_t place = page.find(rootTag); place != std::string::npos) {
        page.insert(place + rootTag.size(), fmt::format(R"( data-quenti-site="{}")", slug));
    }
    return page;
}

bool comesFromOwnPage(const http::Request& request) {
    if (request.headers.get("X-Quenti-Request") != "1") return false;
    const std::string_view header = request.headers.get("Origin");
    if (header.empty()) return true;
    const auto origin = Url::parse(header);
    return origin && equalAsciiFold(origin->host(), request.host);
}

/// Where a link to a site's path on the editor's host leads from this one: to this site's root, or, when sites
/// have hosts of their own, to another site's. None for any other path.
std::optional<std::string> movedLink(const config::Config& cfg, const http::Request& request, std::string_view slug) {
    const std::string oldRoot = sitePath(slug);
    if (request.path != oldRoot && !request.path.starts_with(oldRoot + '/')) {
        return cfg.sitesDomain.empty() ? std::nullopt : linkOnSiteHost(cfg, request);
    }
    std::string link = movedPagePath(withoutPrefix(request.path, oldRoot));
    if (!request.rawQuery().empty()) link.append("?").append(request.rawQuery());
    return link;
}

/// What of the server's own routes a site's pages may use on the site's host, where nobody is signed in.
enum class Borrowed { nothing, player, media };

Borrowed borrowedRoute(const http::Request& request) {
    if (request.method != "GET" && request.method != "HEAD") return Borrowed::nothing;
    if (request.path == "/embed/youtube") return Borrowed::player;
    const bool isPhoto = request.path.starts_with("/api/photos/") && request.path.ends_with("/thumbnail");
    if (request.path.starts_with("/media/videos/") || isPhoto) return Borrowed::media;
    return Borrowed::nothing;
}

/// A site on a host of its own: a verified custom domain, or its name below the sites' domain.
struct HostedSite {
    std::string slug;
    std::string origin;  ///< Where visitors reach it, without a path.
};

void serveCustomDomain(const Server& server, SiteLimiters& limiters, http::Request& request, http::Response& response,
                       const HostedSite& site) {
    const std::string& slug = site.slug;
    const Visit visit{
        .slug = slug, .cookie = std::string(request.cookie(siteAccessCookie(slug))), .root = "/", .path = request.path};
    // Nobody is ever signed in on a site's host: it is somebody else's page.
    request.headers.remove("Cookie");
    request.headers.remove("Authorization");
    response.headers.set("X-Content-Type-Options", "nosniff");
    response.headers.set("Referrer-Policy", "strict-origin-when-cross-origin");
    // A page that the editor opened keeps no handle on the editor's window.
    response.headers.set("Cross-Origin-Opener-Policy", "same-origin");

    if (const Borrowed borrowed = borrowedRoute(request); borrowed != Borrowed::nothing) {
        if (borrowed == Borrowed::player) {
            response.headers.set("Content-Security-Policy", youTubeEmbedCSP);
            response.headers.set("X-Frame-Options", "SAMEORIGIN");
        } else {
            response.headers.set("Content-Security-Policy", "default-src 'none'; sandbox; frame-ancestors 'self'");
        }
        return server.routes(request, response);
    }
    // The editor frames a site for its preview.
    response.headers.set("Content-Security-Policy",
                         publishedSiteCSP("'self'", "'self' " + Url::parse(server.cfg.publicUrl).value().origin()));

    if (request.method == "POST" && request.path == "/api/site-forms") {
        if (comesFromOwnPage(request)) return saveSiteForm(server, limiters, request, response, slug);
        return writeJSON(response, 403, apiError("CSRF", "Cross-origin request refused."));
    }
    const Gate gate = guardSite(server, limiters, request, response, visit);
    if (gate == Gate::answered) return;
    if (request.method != "GET" && request.method != "HEAD") return response.notFound();
    if (const auto link = movedLink(server.cfg, request, slug)) return redirectOldLink(response, *link);

    const std::string_view name = trimEnd(trimStart(request.path, "/"), "/");
    if (!namesSitePage(name)) return response.notFound();
    auto page = loadSitePage(request.ctx, server, slug, name, gate);
    if (page.failedWith(storage::errNotFound)) return response.notFound();
    if (!page) return response.fail(500, siteStorageFailure);
    if (name != previewName) {
        fillPreviewURL(page->bytes, site.origin);
        page->bytes = domainPage(page->bytes, slug);
    }
    sendSitePage(response, *std::move(page), gate);
}

/// A site's address below the sites' domain is the whole first label, as the site's address is spelt.
bool namesSite(std::string_view label) { return isValidWebsiteSlug(label) && sanitizeWebsiteSlug(label) == label; }

Result<bool> isOnline(const db::Execer& db, std::string_view slug) {
    return TRY(db.maybe<bool>("SELECT true FROM published_sites WHERE slug = $1 AND unpublished_at IS NULL", slug))
        .has_value();
}

/// Asked by the proxy in front of the server before it obtains a certificate.
void handleDomainAsk(Server& server, http::Request& request, http::Response& response) {
    const std::string asked = request.query().get("domain");
    if (const auto slug = slugOfSiteHost(server.cfg, dns::hostOf(asked))) {
        if (!namesSite(*slug) || !isOnline(server.db(request.ctx), *slug).value_or(false)) response.notFound();
        return;
    }
    const auto domain = dns::cleanDomain(asked);
    if (!domain || !server.cfg.customDomains) return response.notFound();
    if (!siteOfDomain(server.db(request.ctx), *domain).value_or(std::nullopt)) response.notFound();
}

}  // namespace

http::Handler customDomains(const Server& server, std::shared_ptr<SiteLimiters> limiters, http::Handler next) {
    const config::Config& cfg = server.cfg;
    if (!cfg.customDomains && cfg.sitesDomain.empty()) return next;
    return [&server, &cfg, ownHosts = appHosts(cfg), limiters = std::move(limiters), next = std::move(next)](
               http::Request& request, http::Response& response) {
        const std::string host = dns::hostOf(request.host);
        if (std::ranges::count(ownHosts, host) > 0) return next(request, response);
        if (const auto slug = slugOfSiteHost(cfg, host)) {
            if (!namesSite(*slug)) return response.notFound();
            return serveCustomDomain(server, *limiters, request, response, {*slug, siteURL(cfg, *slug)});
        }
        if (!cfg.sitesDomain.empty() && host == cfg.sitesDomain) return response.notFound();
        if (!cfg.customDomains || !dns::publicName(host)) return next(request, response);
        const auto slug = siteOfDomain(server.db(request.ctx), host);
        if (!slug) return response.fail(500, "Something went wrong.");
        if (!*slug) return response.notFound();
        serveCustomDomain(server, *limiters, request, response, {**slug, "https://" + request.host});
    };
}

void registerDomainAsk(Server& server) { route(server, "GET /api/site-domains/tls-ask", handleDomainAsk); }

}  // namespace orvane::app
