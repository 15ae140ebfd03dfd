/*
 * Splits requests by host: on the developer host a short list of paths goes on to the shared
 * routes and the rest is answered here, while other hosts hide the portal's page and API. Sign-in
 * passes through `handleDeveloperSignIn`, then `handleDeveloperStart` on the main host, then
 * `handleDeveloperDone`. The state cookie ties the first step to the last, and the code made in
 * the middle is issued and consumed by the functions for desktop codes.
 */
#include "app/accounts/desktop_codes.h"
#include "app/core/hosts.h"
#include "app/core/routes.h"
#include "app/core/sessions.h"
#include "app/core/web.h"
#include "app/portal/handlers.h"
#include "app/portal/portal.h"
#include "auth/token.h"
#include "base/crypto.h"
#include "base/log.h"

// A person holds a session of its own on the developer host, and gets it by a hand-off: "/signin" there marks
// the browser with a state, the main host makes a one-time code for whoever is signed in, and "/auth/done"
// takes the code only from the browser that has the state.
namespace orvane::app {
namespace {

constexpr std::string_view stateCookieName = "quenti_developer_state";
constexpr std::string_view donePath = "/auth/done";
constexpr std::string_view portalPage = "/developers.html";
constexpr std::string_view portalApi = "/api/developer/";

// Used both to set and to clear the cookie, since a browser replaces one only when name and path
// match. The path keeps it from being sent anywhere but `/auth/done` and what lies below it.
http::Cookie stateCookie(const Server& server, std::string value, std::chrono::seconds lifetime) {
    return {.name = std::string(stateCookieName),
            .value = std::move(value),
            .path = std::string(donePath),
            .maxAge = lifetime,
            .secure = server.cfg.cookieSecure};
}

void handleDeveloperSignIn(const Server& server, http::Response& response) {
    // Each visit makes a new state and overwrites the cookie, so of two sign-ins begun in one
    // browser only the later can finish.
    const std::string state = auth::newToken();
    response.setCookie(stateCookie(server, state, 10min));
    response.redirect(303, server.cfg.publicUrl + "/api/auth/developer-start?state=" + urlEscape(state));
}

void handleDeveloperStart(Server& server, http::Request& request, http::Response& response) {
    if (server.cfg.developerUrl.empty()) return response.notFound();
    // Two layers: the outer one is empty when the lookup failed, the inner one when nobody is
    // signed in. Only the second leads to the login page.
    const auto signedIn = currentUser(server, request);
    if (!signedIn) return failLookup(response);
    const auto& user = *signedIn;
    if (!user) return redirectToLogin(request, response);
    const auto code = issueDesktopCode(server, request, user->id);
    if (!code) {
        log::error("developer sign-in", {{"err", code.error()}});
        return response.fail(500, "Could not start sign-in.");
    }
    // The state is handed back unchecked, because only the developer host gets the cookie to
    // compare it with.
    const Query query{{"code", *code}, {"state", request.query().get("state")}};
    response.redirect(303, std::string(server.cfg.developerUrl).append(donePath).append("?").append(query.encode()));
}

void handleDeveloperDone(const Server& server, const http::Request& request, http::Response& response) {
    const std::string_view state = request.cookie(stateCookieName);
    // The test for empty is needed: with neither a cookie nor a `state` in the address, two empty
    // strings would compare equal and the code would be taken from any browser.
    if (!state.empty() && constantTimeEqual(state, request.query().get("state"))) {
        // Cleared before the code is tried, so a state serves one attempt whether or not the code
        // turns out to be good.
        response.setCookie(stateCookie(server, "", 0s));
        const auto session =
            consumeDesktopCode(server, request.ctx, request.query().get("code"), request.headers.get("User-Agent"));
        session ? setSessionCookie(server, response, *session)
                : log::warn("developer sign-in", {{"err", session.error()}});
        response.headers.set("Referrer-Policy", "no-referrer");
    }
    // Success, a bad code and a wrong state all end here, which also moves the browser off the
    // address that holds the code.
    response.redirect(303, "/");
}

/// What the developer host answers by itself.
void serveDeveloperPage(const Server& server, const http::Request& request, http::Response& response) {
    const std::string& path = request.path;
    const config::Config& cfg = server.cfg;
    if (request.method != "GET") return response.notFound();
    if (path == "/login") return response.redirect(303, "/signin");
    if (path == "/signin") return handleDeveloperSignIn(server, response);
    if (path == donePath) return handleDeveloperDone(server, request, response);
    // `/docs/keys` counts as a page and `/docsx` doesn't. Each of these paths gets the same HTML
    // file.
    const bool isPage = path == "/" || path == "/docs" || path.starts_with("/docs/");
    if (!isPage || cfg.webDir.empty()) return response.notFound();
    servePage(response, cfg.webDir + std::string(portalPage), cfg.developerUrl);
}

// Paths left out never reach the shared routes from this host. `/api/auth/developer-start` is one
// of them, so the middle step of the hand-off answers only on another host.
bool isRoutedOnDeveloperHost(std::string_view path) {
    return path == "/healthz" || path == "/api/rpc" || path == "/api/auth/me" || path == "/api/auth/logout" ||
           path.starts_with(portalApi) || path.starts_with("/assets/") || path.starts_with("/brand/");
}

}  // namespace

http::Handler developerGate(Server& server, http::Handler next) {
    // Holds `server` by reference, so the server must outlive the handler; `next` is owned by it.
    return [&server, next = std::move(next)](http::Request& request, http::Response& response) {
        const std::string& path = request.path;
        if (onDeveloperHost(server.cfg, request)) {
            isRoutedOnDeveloperHost(path) ? next(request, response) : serveDeveloperPage(server, request, response);
        } else {
            path.starts_with(portalApi) || path == portalPage ? response.notFound() : next(request, response);
        }
    };
}

void registerHandOff(Server& server) { route(server, "GET /api/auth/developer-start", handleDeveloperStart); }

}  // namespace orvane::app
