/*
 * Serves published sites to visitors and sends old links on to the sites' own hosts. A request
 * passes the password gate first, then its page is looked up in the live version and read from
 * storage, the preview address is filled in, and the page goes out with caching and sandbox
 * headers that suit it. The gate's outcome travels along, because it decides both whether the site
 * is offline and who may cache the answer. Which of the two handlers the routes get depends on
 * whether a domain for sites is configured.
 */
#include "app/sites/serving.h"

#include <fmt/core.h>

#include "app/core/routes.h"
#include "app/sites/content.h"
#include "app/sites/embedded.h"
#include "app/sites/site.h"
#include "base/text.h"

namespace orvane::app {
namespace {

// Without `allow-same-origin` the page gets an opaque origin, so its scripts cannot read the
// cookies or storage of the host that serves it. Inline scripts and styles run, but `default-src
// 'none'` leaves them no network requests, and media must be embedded as data or blobs.
constexpr std::string_view sandboxedSiteCSP =
    "sandbox allow-scripts; default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "img-src data: blob:; media-src data: blob:; font-src data:; form-action 'none'; base-uri 'none'; "
    "frame-ancestors 'none'";

void sandboxPublishedPage(http::Headers& headers) {
    headers.set("Content-Security-Policy", sandboxedSiteCSP);
    headers.set("Referrer-Policy", "no-referrer");
    // The HTML standard has browsers refuse a sandboxed page with an opener policy, and its opaque origin needs none.
    headers.remove("Cross-Origin-Opener-Policy");
}

std::string websiteNotFoundPage(std::string_view slug) {
    return replaceAll(sites::embedded::pages_not_found_html, "__PATH__", escapeHtml(sitePath(slug)));
}

// The address may be spelled in other ways than the clean slug. For "/site/My-Site/about" the
// prefix with the visitor's spelling is cut off and `visit.path` becomes "/site/my-site/about", so
// that the cookie and the links use one form.
void handlePublishedSite(Server& server, SiteLimiters& limiters, http::Request& request, http::Response& response) {
    const std::string_view spelling = request.pathValue("slug");
    const std::string slug = sanitizeWebsiteSlug(spelling);
    const std::string_view name = request.pathValue("page");
    if (slug.empty() || !namesSitePage(name)) return response.notFound();

    const Visit visit{.slug = slug,
                      .cookie = std::string(request.cookie(siteAccessCookie(slug))),
                      .root = sitePath(slug),
                      .path = sitePath(slug).append(withoutPrefix(request.path, sitePath(spelling)))};
    const Gate gate = guardSite(server, limiters, request, response, visit);
    if (gate == Gate::answered) return;
    // Comes after the gate because the password form is itself a POST. What is left here is a POST
    // to a site that needs no unlocking.
    if (request.method == "POST") return response.fail(405, "Method not allowed");

    auto page = loadSitePage(request.ctx, server, slug, name, gate);
    if (page.failedWith(storage::errNotFound)) return response.send(404, htmlType, websiteNotFoundPage(slug));
    if (!page) return response.fail(500, siteStorageFailure);
    // Pages are stored with a placeholder, since a site's address depends on the configuration.
    // The picture is binary and must stay as it is.
    if (name != previewName) fillPreviewURL(page->bytes, siteURL(server.cfg, slug));
    sendSitePage(response, *std::move(page), gate);
}

/// With sites on hosts of their own, every link and bookmark to a page on the editor's host leads there.
void moveToSiteHost(Server& server, http::Request& request, http::Response& response) {
    const auto link = linkOnSiteHost(server.cfg, request);
    if (!link) return response.notFound();
    redirectOldLink(response, *link);
}

}  // namespace

// "/site/My_Blog/about?x=1" splits at the first slash after the prefix: "My_Blog" becomes the
// host's slug "my-blog", "about" the path, and the query is added unchanged.
std::optional<std::string> linkOnSiteHost(const config::Config& cfg, const http::Request& request) {
    const std::string prefix = sitePath("");
    if (!request.path.starts_with(prefix)) return std::nullopt;
    const Halves named = splitOnce(withoutPrefix(request.path, prefix), "/");
    const std::string slug = sanitizeWebsiteSlug(named.before);
    if (slug.empty()) return std::nullopt;
    std::string link = siteURL(cfg, slug) + movedPagePath(named.after);
    if (!request.rawQuery().empty()) link.append("?").append(request.rawQuery());
    return link;
}

std::string movedPagePath(std::string_view below) {
    const std::string_view page = trimStart(below, "/");
    // After the leading slashes, "a/b" still contains one and leads to the home page, while
    // "about" leads to its own page.
    return page.contains('/') ? "/" : localLink(page);
}

void redirectOldLink(http::Response& response, const std::string& link) {
    response.headers.set("Cache-Control", "max-age=86400");
    response.redirect(301, link);
}

bool namesSitePage(std::string_view name) { return name.empty() || name == previewName || isPageSlug(name); }

// Looks up the live content on every call, so a new version is served from the next load. An
// offline site is refused twice: by the gate if it has a password, and by its row if it has none.
Result<SitePage> loadSitePage(const Context& ctx, const Server& server, std::string_view slug, std::string_view name,
                              Gate gate) {
    if (gate == Gate::offline) return storage::errNotFound;
    const auto [offline, version] = TRY(liveContent(server.db(ctx), slug));
    if (offline) return storage::errNotFound;
    if (!version && name == previewName) return storage::errNotFound;
    // The version's own list decides which pages exist. A site in the legacy layout has no list,
    // so there storage alone tells.
    if (version && isPageSlug(name) && std::ranges::count(version->pages, name) == 0) return storage::errNotFound;
    const std::string prefix = version ? version->prefix : legacyPrefix(slug);
    SitePage page{TRY(server.store.get(ctx, versionKey(prefix, name))), version && version->sandboxed};
    // Pages are stored as UTF-8 HTML and the picture as JPEG, so the name tells the type. A copy of the bucket
    // that typed each object by its extension would otherwise serve the pages without their character set.
    page.contentType = name == previewName ? "image/jpeg" : htmlType;
    return page;
}

void fillPreviewURL(std::string& html, std::string_view baseUrl) {
    constexpr std::string_view placeholder = R"(content="quenti-preview-image")";
    // HTML without the placeholder is left unchanged. The address is escaped because it lands
    // inside an attribute.
    if (const size_t place = html.find(placeholder); place != std::string::npos) {
        html.replace(place, placeholder.size(), fmt::format(R"(content="{}/{}")", escapeHtml(baseUrl), previewName));
    }
}

void sendSitePage(http::Response& response, SitePage page, Gate gate) {
    // Only a site without a password may sit in shared caches, for five minutes, and in browsers
    // for one. A page behind a password is not stored at all, or a cache could show it to visitors
    // who never entered one.
    response.headers.set("Cache-Control",
                         gate == Gate::open ? "public, max-age=60, s-maxage=300" : "private, no-store");
    if (page.sandboxed) sandboxPublishedPage(response.headers);
    response.send(200, page.contentType, std::move(page.bytes));
}

void registerSitePages(Server& server, const std::shared_ptr<SiteLimiters>& limiters) {
    // POST is registered beside GET on each path because the password form is sent to the very
    // address that was asked for.
    for (const std::string_view method : {"GET", "POST"}) {
        for (const std::string_view path : {"/site/{slug}", "/site/{slug}/", "/site/{slug}/{page}"}) {
            const std::string pattern = fmt::format("{} {}", method, path);
            if (server.cfg.sitesDomain.empty()) {
                route(server, pattern, limiters, handlePublishedSite);
            } else {
                route(server, pattern, moveToSiteHost);
            }
        }
    }
}

}  // namespace orvane::app
