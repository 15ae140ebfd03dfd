/*
 * Turns results and errors into HTTP replies and registers two plain routes. The JSON replies,
 * errors among them, meet in writeJSONText, which ends the text with a line break and forbids
 * caching.
 */
#include "app/core/routes.h"

#include "app/core/embedded.h"
#include "base/log.h"

namespace orvane::app {
namespace {

void handleHealth(Server& /*server*/, http::Request& /*request*/, http::Response& response) { response.body = "ok"; }

void handleEmailLogo(Server& /*server*/, http::Request& /*request*/, http::Response& response) {
    response.headers.set("Cache-Control", "public, max-age=86400");
    response.send(200, "image/png", std::string(core::embedded::logo_png));
}

}  // namespace

json::Object apiError(std::string_view code, std::string_view message) {
    return {{"ok", false}, {"error", json::Object{{"code", code}, {"message", message}}}};
}

void writeJSONText(http::Response& response, int status, std::string text) {
    text += '\n';
    response.warnsWhenUndelivered = true;
    response.headers.set("Cache-Control", "no-store");
    response.send(status, "application/json; charset=utf-8", std::move(text));
}

void writeError(const http::Request& request, http::Response& response, const Error& error) {
    if (error.isRefusal()) return writeJSON(response, error.httpStatus(), apiError(error.code(), error.message()));
    // The text of an unexpected error may hold internals, so it goes to the log and the client
    // gets fixed words.
    log::error("request failed", {{"path", request.path}, {"err", error}});
    writeJSON(response, 500, apiError("INTERNAL", "Something went wrong."));
}

void allowDesktopImages(const http::Request& request, http::Response& response) {
    // Vary is set whatever the origin is, because the answer depends on it: a cache must not give
    // the desktop app a copy that was stored without the header below.
    if (!response.headers.hasToken("Vary", "Origin")) response.headers.add("Vary", "Origin");
    const std::string_view origin = request.headers.get("Origin");
    if (origin == "quenti://app" || origin.starts_with("http://localhost:") ||
        origin.starts_with("http://127.0.0.1:")) {
        // Names the one origin that asked, since this header takes a single origin or a star, not
        // a list.
        response.headers.set("Access-Control-Allow-Origin", origin);
    }
}

void registerBasicRoutes(Server& server) {
    route(server, "GET /healthz", handleHealth);
    route(server, "GET /email/logo.png", handleEmailLogo);
}

}  // namespace orvane::app
