/*
 * Serves the process's own figures as JSON at the root, and CPU and heap profiles under
 * /debug/pprof/. Each request is answered from live state, and a CPU profile holds its request
 * open for the whole span it measures.
 */
#include <gperftools/profiler.h>

#include <algorithm>

#include "app/app.h"
#include "app/designs/snapshots.h"
#include "base/files.h"
#include "base/text.h"
#include "memlimit/memlimit.h"
#include "realtime/hub.h"

namespace orvane::app {
namespace {

void handleSnapshot(const Server& server, http::Response& response) {
    json::Object snapshot = memlimit::runtimeFigures();
    snapshot["db"] = server.pool.stats();
    snapshot["designs"] = foldFigures();
    // The hub can be absent, in which case a text takes the place of its figures.
    snapshot["realtime"] = server.rtHub ? json::Value(server.rtHub->stats()) : "separate realtime service";
    response.send(200, "application/json", json::encode(snapshot) + '\n');
}

Result<std::string> profileProcessor(const Context& ctx, Duration span) {
    const TemporaryFolder folder = TRY(TemporaryFolder::create("orvane-profile-"));
    const std::string path = folder.path() + "/cpu";
    if (ProfilerStart(path.c_str()) == 0) return Error("a profile is already being taken");
    const auto slept = ctx.sleep(span);
    // Stops before the result of the sleep is looked at. Returning first when the client leaves
    // would keep the profiler running, and later profiles could not start.
    ProfilerStop();
    TRY(slept);
    return readFile(path);
}

void handleProfile(http::Request& request, http::Response& response) {
    const int64_t asked = parseInteger(request.query().get("seconds")).value_or(0);
    // A missing, unreadable, zero or negative value gives 30 seconds, and 5000 is cut to 3600.
    auto profile = profileProcessor(request.ctx, std::chrono::seconds(asked > 0 ? std::min<int64_t>(asked, 3600) : 30));
    if (!profile) return response.fail(500, profile.error().text());
    response.send(200, "application/octet-stream", *std::move(profile));
}

void handleProfileIndex(http::Request& request, http::Response& response) {
    const std::string_view name = request.pathValue("name");
    if (name.empty()) {
        response.body =
            "/debug/pprof/profile?seconds=30  a CPU profile, for google-pprof\n"
            "/debug/pprof/heap                the allocator's report\n";
    } else if (name == "heap") {
        response.body = memlimit::heapReport();
    } else {
        response.fail(404, "Unknown profile");
    }
}

}  // namespace

http::Handler metricsHandler(const Server& server) {
    http::Router routes;
    // Holds the server by reference, so the server must outlive the returned handler.
    routes.add("/", [&server](http::Request&, http::Response& response) { handleSnapshot(server, response); });
    routes.add("/debug/pprof/{name...}", handleProfileIndex);
    routes.add("/debug/pprof/profile", handleProfile);
    return routes;
}

}  // namespace orvane::app
