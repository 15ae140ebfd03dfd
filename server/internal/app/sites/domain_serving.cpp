#include <fmt/core.h>

#include "app/core/middleware.h"
#include "app/core/routes.h"
#include "app/sites/content.h"
#include "app/sites/domain_setup.h"
#include "app/sites/serving.h"
#include "app/sites/site.h"
#include "app/sites/sites.h"
#include "base/text.h"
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

/// Where a link to the site's path on the server's own host leads on the domain; none for any other path.
std::optional<std::string> movedLink(const http::Request& request, std::string_view slug) {
    const std::string oldRoot = sitePath(slug);
    if (request.path != oldRoot && !request.path.starts_with(oldRoot + '/')) return std::nullopt;
    std::string link = localLink(withoutPrefix(request.path, oldRoot));
    if (!request.rawQuery().empty()) link.append("?").append(request.rawQuery());
    return link;
}

void serveCustomDomain(const Server& server, SiteLimiters& limiters, http::Request& request, http::Response& response,
                       const std::string& slug) {
    const Visit visit{
        .slug = slug, .cookie = std::string(request.cookie(siteAccessCookie(slug))), .root = "/", .path = request.path};
    // Nobody is ever signed in on a domain that somebody else controls.
    request.headers.remove("Cookie");
    request.headers.remove("Authorization");
    response.headers.set("X-Content-Type-Options", "nosniff");
    response.headers.set("Referrer-Policy", "strict-origin-when-cross-origin");
    response.headers.set("Content-Security-Policy", publishedSiteCSP());

    if (request.method == "POST" && request.path == "/api/site-forms") {
        if (comesFromOwnPage(request)) return saveSiteForm(server, limiters, request, response, slug);
        return writeJSON(response, 403, apiError("CSRF", "Cross-origin request refused."));
    }
    const Gate gate = guardSite(server, limiters, request, response, visit);
    if (gate == Gate::answered) return;
    if (request.method != "GET" && request.method != "HEAD") return response.notFound();
    if (const auto link = movedLink(request, slug)) return response.redirect(301, *link);

    const std::string_view name = trimEnd(trimStart(request.path, "/"), "/");
    if (!namesSitePage(name)) return response.notFound();
    auto page = loadSitePage(request.ctx, server, slug, name, gate);
    if (page.failedWith(storage::errNotFound)) return response.notFound();
    if (!page) return response.fail(500, siteStorageFailure);
    if (name != previewName) {
        fillPreviewURL(page->bytes, "https://" + request.host);
        page->bytes = domainPage(page->bytes, slug);
    }
    sendSitePage(response, *std::move(page), gate);
}

/// Asked by the proxy in front of the server before it obtains a certificate.
void handleDomainAsk(Server& server, http::Request& request, http::Response& response) {
    const auto domain = dns::cleanDomain(request.query().get("domain"));
    if (!domain || !server.cfg.customDomains) return response.notFound();
    if (!siteOfDomain(server.db(request.ctx), *domain).value_or(std::nullopt)) response.notFound();
}

}  // namespace

http::Handler customDomains(const Server& server, std::shared_ptr<SiteLimiters> limiters, http::Handler next) {
    if (!server.cfg.customDomains) return next;
    return [&server, ownHosts = appHosts(server.cfg), limiters = std::move(limiters), next = std::move(next)](
               http::Request& request, http::Response& response) {
        const std::string host = dns::hostOf(request.host);
        if (std::ranges::count(ownHosts, host) > 0 || !dns::publicName(host)) return next(request, response);
        const auto slug = siteOfDomain(server.db(request.ctx), host);
        if (!slug) return response.fail(500, "Something went wrong.");
        if (!*slug) return response.notFound();
        serveCustomDomain(server, *limiters, request, response, **slug);
    };
}

void registerDomainAsk(Server& server) { route(server, "GET /api/site-domains/tls-ask", handleDomainAsk); }

}  // namespace orvane::app
