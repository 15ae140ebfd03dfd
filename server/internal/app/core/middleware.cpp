/*
 * Wraps an HTTP handler in layers that share one request and response, and that either call the
 * next handler or answer in its place. Between them they settle the client's address, turn
 * exceptions into a 500, add the security headers and check where a state-changing API request
 * comes from. The header layer picks its policy by path: sandboxed frames, published pages, the
 * YouTube wrapper, or the editor for the rest. Sources that depend only on the configuration are
 * built once, when the layer is made.
 */
#include "app/core/middleware.h"

#include <fmt/core.h>

#include "app/core/hosts.h"
#include "app/core/routes.h"
#include "base/ip_address.h"
#include "base/log.h"
#include "base/text.h"

namespace orvane::app {
namespace {

/// Outside code runs on an opaque origin, and only the editor or the desktop app may frame it.
std::string sandboxCSP(std::string_view sources) {
    // Without allow-same-origin the sandbox gives the page an opaque origin, which keeps it from
    // the editor's cookies and storage. The sources land between two semicolons, so they must be
    // whole directives with no semicolon at the end. A fetch directive that they leave out, such
    // as connect-src, falls back to 'none'.
    return fmt::format(
        "sandbox allow-scripts; default-src 'none'; {}; form-action 'none'; base-uri 'none'; "
        "frame-ancestors 'self' quenti: http://localhost:* http://127.0.0.1:*",
        sources);
}

std::string codeFrameCSP() {
    return sandboxCSP(
        "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; media-src data: blob:; "
        "font-src data:");
}

std::string appFramePolicy(std::string_view hotlinkSources) {
    return sandboxCSP(fmt::format(
        "script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:{}; font-src 'self' data:",
        hotlinkSources));
}

/// The editor connects to the realtime service with a WebSocket, whichever scheme its address is given in.
std::string realtimeSources(const config::Config& cfg) {
    auto url = Url::parse(cfg.realtimePublicUrl);
    if (!url || !url->isAbsolute()) return "";
    std::string sources = ' ' + url->origin();
    if (url->isHttp()) sources += (url->scheme == "https" ? " wss://" : " ws://") + url->host();
    return sources;
}

/// The editor frames published sites for a preview, on their own hosts when they have them, in its own scheme.
std::string siteSources(const config::Config& cfg) {
    if (cfg.sitesDomain.empty()) return "";
    Url url = Url::parse(cfg.publicUrl).value();
    url.hostname = "*." + cfg.sitesDomain;
    return ' ' + url.origin();
}

std::string defaultCSP(std::string_view hotlinkSources, std::string_view realtimeSources,
                       std::string_view siteSources) {
    return fmt::format(
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob: https://*.googleusercontent.com{}; font-src 'self' data:; "
        "media-src 'self' data: blob: https:; connect-src 'self' data: blob:{}; object-src 'none'; "
        "frame-src 'self' https:{}; base-uri 'none'; frame-ancestors 'none'; form-action 'self'",
        hotlinkSources, realtimeSources, siteSources);
}

/// A published page is anybody's script on the editor's origin. It may post forms and reach nothing else of the
/// API: not by itself, not from a worker (which has its script's policy) and not through a window that it opens.
void confinePublishedPage(const config::Config& cfg, const http::Request& request, http::Headers& headers) {
    // The two slashes make the parser read the text as a host and not as a path. When it finds no
    // host there, the public address takes its place, so the policy still names a form endpoint.
    const auto reached = Url::parse("//" + request.host);
    const std::string host = reached && !reached->hostname.empty() ? reached->host() : cfg.publicUrl;
    // Workers may start only from blobs, which inherit this policy. One loaded from an address
    // would run under whatever policy came with its script.
    headers.add("Content-Security-Policy", publishedSiteCSP(host + "/api/site-forms") + "; worker-src blob:");
    // Cuts the link between this page and a window with another opener policy, so that it gets no
    // handle to an editor page that it opens.
    headers.add("Cross-Origin-Opener-Policy", "same-origin");
}

/// Posts by an identity provider, a mail client or the e-mail provider, which prove themselves otherwise.
bool isPostedFromOutside(std::string_view path) {
    return path == "/api/auth/saml/acs" || path == "/api/notifications/unsubscribe" ||
           path == "/api/notifications/provider-report";
}

/// Whether the pages that make this request are served on other hosts than the public one.
bool servesOwnPages(const config::Config& cfg, const http::Request& request) {
    return request.path.starts_with("/api/live/") || request.path.starts_with("/api/remote/") ||
           request.path == "/api/site-forms" || onDeveloperHost(cfg, request);
}

Result<> checkCrossSite(const config::Config& cfg, const std::string& publicOrigin, const http::Request& request) {
    // GET and HEAD pass unchecked, so their handlers must not change state.
    if (request.method == "GET" || request.method == "HEAD") return {};
    if (!request.path.starts_with("/api/") || isPostedFromOutside(request.path)) return {};
    // A plain HTML form cannot set this header, and a script on another origin can send it only
    // after a CORS preflight has allowed it. A request without an Origin header, which passes
    // below, has therefore still met this check.
    if (request.headers.get("X-Quenti-Request") != "1") return Error::refusal("CSRF", "Missing request header.", 403);

    const std::string_view header = request.headers.get("Origin");
    if (header.empty() || header == publicOrigin) return {};
    // Parsing lets another spelling of the public origin match. The text "null", which browsers
    // send for an opaque origin, is not absolute and ends in the refusal.
    if (const auto origin = Url::parse(header); origin && origin->isAbsolute()) {
        if (origin->origin() == publicOrigin) return {};
        // A page on host A may post to /api/site-forms on host A, but the same page posting to the
        // public host is refused.
        if (origin->host() == request.host && servesOwnPages(cfg, request)) return {};
    }
    return Error::refusal("CSRF", "Cross-origin request refused.", 403);
}

}  // namespace

http::Handler forwardedFor(http::Handler next) {
    return [next = std::move(next)](http::Request& request, http::Response& response) {
        if (const auto lines = request.headers.getAll("X-Forwarded-For"); !lines.empty()) {
            // With "A, B" on the first line and "C" on the last, C is taken. An entry that is not
            // an IP address leaves clientIP as it was.
            const auto address = IpAddress::parse(trim(split(lines.back(), ",").back()));
            if (address) request.clientIP = address->text();
        }
        next(request, response);
    };
}

http::Handler recoverer(http::Handler next) {
    return [next = std::move(next)](http::Request& request, http::Response& response) {
        try {
            next(request, response);
        } catch (...) {
            log::error("panic", {{"path", request.path}, {"value", log::currentException()}});
            // A length that the handler set for its own body would not fit the JSON sent instead.
            response.headers.remove("Content-Length");
            writeJSON(response, 500, apiError("INTERNAL", "Something went wrong."));
        }
    };
}

std::string publishedSiteCSP(std::string_view connectSources, std::string_view frameAncestors) {
    return fmt::format(
        "default-src 'self' data: blob: https://fonts.googleapis.com https://fonts.gstatic.com; "
        "script-src 'self' 'unsafe-inline' blob:; style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
        "font-src 'self' data: https://fonts.gstatic.com; img-src 'self' data: blob: https:; "
        "media-src 'self' data: blob: https:; connect-src {}; frame-src 'self' https:; frame-ancestors {}",
        connectSources, frameAncestors);
}

http::Handler securityHeaders(const config::Config& cfg, HotlinkSources hotlinks, http::Handler next) {
    return [&cfg, realtime = realtimeSources(cfg), sites = siteSources(cfg), hotlinks = std::move(hotlinks),
            next = std::move(next)](http::Request& request, http::Response& response) {
        const std::string& path = request.path;
        const bool isAppFrame = path.starts_with("/app-frames/") || path.starts_with("/app-sdk/");
        const bool isSandbox = isAppFrame || path == "/code-frame/v1";

        http::Headers& headers = response.headers;
        headers.add("X-Content-Type-Options", "nosniff");
        headers.add("Referrer-Policy", isSandbox ? "no-referrer" : "strict-origin-when-cross-origin");
        if (isSandbox) {
            headers.add("Content-Security-Policy",
                        isAppFrame ? appFramePolicy(hotlinks.ofFrame(path)) : codeFrameCSP());
        } else if (path.starts_with("/site/")) {
            confinePublishedPage(cfg, request, headers);
        } else {
            const bool isEmbed = path == "/embed/youtube";
            headers.add("Content-Security-Policy",
                        isEmbed ? std::string(youTubeEmbedCSP) : defaultCSP(hotlinks.ofListedApps(), realtime, sites));
            headers.add("X-Frame-Options", isEmbed ? "SAMEORIGIN" : "DENY");
            if (cfg.cookieSecure) headers.add("Strict-Transport-Security", "max-age=31536000; includeSubDomains");
        }
        next(request, response);
    };
}

http::Handler csrf(const config::Config& cfg, http::Handler next) {
    return [&cfg, publicOrigin = Url::parse(cfg.publicUrl).value().origin(), next = std::move(next)](
               http::Request& request, http::Response& response) {
        const auto checked = checkCrossSite(cfg, publicOrigin, request);
        checked ? next(request, response) : writeError(request, response, checked.error());
    };
}

}  // namespace orvane::app
