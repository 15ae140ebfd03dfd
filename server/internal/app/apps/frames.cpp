/*
 * Serves the files of apps and the browser SDK, and works out which outside hosts the security
 * headers should let frames and listings load from. Files are found by app id and exact version,
 * so people who stay on an older version keep getting its files.
 */
#include "app/apps/handlers.h"
#include "app/core/routes.h"
#include "apps/embedded.h"
#include "base/text.h"

namespace orvane::app {
namespace {

void sendFile(http::Response& response, std::string_view name, std::string bytes) {
    const std::string_view type = apps::contentTypeOf(name);
    // Browsers may keep a copy, but must ask again before using it.
    response.headers.set("Cache-Control", "no-cache");
    // A frame's origin is opaque, and browsers take a font from another origin only with this.
    if (type.starts_with("font/")) response.headers.set("Access-Control-Allow-Origin", "*");
    response.send(200, type, std::move(bytes));
}

/// The sandbox is set by `securityHeaders`, for every path below this route's.
void handleAppFile(Server& /*server*/, AppRuntime& runtime, http::Request& request, http::Response& response) {
    const auto app = runtime.catalog.version(request.pathValue("id"), request.pathValue("version"));
    if (!app) return response.notFound();
    const std::string_view path = request.pathValue("path");
    auto bytes = app->file(path);
    bytes ? sendFile(response, path, *std::move(bytes)) : response.notFound();
}

void handleAppSDK(Server& /*server*/, http::Request& request, http::Response& response) {
    // The request's own path supplies the content type, through its `.js` ending.
    sendFile(response, request.path, std::string(apps::embedded::browser_sdk_js));
}

std::string sourcesOf(const apps::Names& hosts) {
    std::string sources;
    for (const std::string& host : hosts) sources.append(" https://").append(host);
    return sources;
}

std::string frameSources(const apps::Catalog& catalog, std::string_view path) {
    // The path starts with a slash, so part 0 is empty: in `/app-frames/notes/1.2/index.html` the
    // id is part 2 and the version part 3. Other paths and unknown versions add no sources.
    const auto parts = split(path, "/");
    const auto app = parts.size() >= 4 && parts[1] == "app-frames" ? catalog.version(parts[2], parts[3]) : nullptr;
    return app ? sourcesOf(app->manifest.hotlinkHosts()) : "";
}

}  // namespace

HotlinkSources hotlinkSources(std::shared_ptr<const AppRuntime> runtime) {
    // Both functions share ownership of the runtime and ask the catalogue at each call, so they
    // follow its changes.
    return {.ofListedApps = [runtime] { return sourcesOf(runtime->catalog.hotlinkHosts()); },
            .ofFrame = [runtime](std::string_view path) { return frameSources(runtime->catalog, path); }};
}

void registerAppFrames(Server& server, const std::shared_ptr<AppRuntime>& runtime) {
    route(server, "GET /app-frames/{id}/{version}/{path...}", runtime, handleAppFile);
    route(server, "GET /app-sdk/v1.js", handleAppSDK);
}

}  // namespace orvane::app
