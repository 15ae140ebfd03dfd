/*
 * Serves the HTML pages and static files found under `webDir`. At mounting, each route gets a
 * handler built by `page` or `staticFile`; a page for signed-in people checks the session first,
 * and then `servePage` reads the file afresh and fills in the public URL.
 */
#include "app/core/web.h"

#include "app/core/routes.h"
#include "app/core/sessions.h"
#include "base/text.h"
#include "http/content.h"

namespace orvane::app {
namespace {

enum class Audience { anyone, signedIn };

auto page(std::string file, Audience audience) {
    return [file = std::move(file), audience](Server& server, http::Request& request, http::Response& response) {
        if (audience == Audience::signedIn) {
            const auto user = currentUser(server, request);
            // The outer result is the lookup, the inner one the person. A failed lookup must not
            // count as signed out, or a database fault would send signed-in people to the login
            // page.
            if (!user) return failLookup(response);
            if (!*user) return redirectToLogin(request, response);
        }
        servePage(response, server.cfg.webDir + '/' + file, server.cfg.publicUrl);
    };
}

/// The router lets only clean paths through, so the file lies where the route's pattern says.
auto staticFile(std::string_view cacheControl) {
    // The handler keeps a view, not a copy, so `cacheControl` must outlive the route; the literals
    // in `mountWeb` do.
    return [cacheControl](Server& server, http::Request& request, http::Response& response) {
        const auto file = File::open(server.cfg.webDir + request.path);
        if (!file || request.path.contains("..")) return response.notFound();
        response.headers.set("Cache-Control", cacheControl);
        http::serveFile(request, response, *file, request.path);
    };
}

}  // namespace

void servePage(http::Response& response, std::string_view file, std::string_view baseUrl) {
    const auto html = readFile(file);
    if (!html) return response.notFound();
    response.headers.set("Cache-Control", "no-cache");
    response.send(200, "text/html; charset=utf-8",
                  replaceAll(*html, "__SITE_URL__", escapeHtml(trimEnd(baseUrl, "/"))));
}

void mountWeb(Server& server) {
    if (server.cfg.webDir.empty()) return;
    for (const auto* pattern : {"GET /login", "GET /signup", "GET /reset-password"}) {
        route(server, pattern, page("login.html", Audience::anyone));
    }
    route(server, "GET /design/{id}", page("editor.html", Audience::signedIn));
    route(server, "GET /{$}", page("index.html", Audience::signedIn));
    route(server, "GET /brand/social.png", staticFile("public, max-age=86400"));
    // These may be cached for 365 days without asking again, so changed content needs a new file
    // name.
    route(server, "GET /assets/", staticFile("public, max-age=31536000, immutable"));
}

}  // namespace orvane::app
