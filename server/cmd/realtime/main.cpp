/*
 * Runs the realtime process: it checks its settings, starts one hub and serves that hub over HTTP
 * until a stop signal arrives. `run` settles the memory limit and the secret before `serve` opens
 * a listener, so a bad setting ends the process with status 1. The main listener and the metrics
 * listener share the hub, and the scheduler made in `run` outlives all of them.
 */
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "http/listener.h"
#include "http/router.h"
#include "memlimit/memlimit.h"
#include "realtime/endpoints.h"

namespace orvane {
namespace {

constexpr size_t shortestSecret = 32;
constexpr Duration shutdownGrace = 10s;

http::Handler routes(const std::shared_ptr<realtime::Hub>& hub) {
    http::Router router;
    router.add("GET /healthz", [](http::Request&, http::Response& response) { response.body = "ok"; });
    router.add("GET /ws", realtime::serveWS(hub));
    router.add("POST /internal/publish", realtime::publishHandler(hub));
    return router;
}

// The handler holds its own share of the hub, so the hub lives as long as the handler does. The
// process figures are written over the hub's, so a hub figure must not take one of these three
// names.
http::Handler realtimeMetrics(std::shared_ptr<realtime::Hub> hub) {
    return [hub = std::move(hub)](http::Request&, http::Response& response) {
        json::Object snapshot = hub->stats();
        const json::Object process = memlimit::runtimeFigures();
        for (const auto* name : {"goroutines", "heapAllocBytes", "gomaxprocs"}) snapshot[name] = process.at(name);
        response.send(200, "application/json", json::encode(snapshot) + '\n');
    };
}

Result<> serve(Scheduler& scheduler, std::string secret) {
    std::string address = rawEnv("LISTEN_ADDR");
    if (address.empty()) address = "0.0.0.0:8090";
    const StopSignals signals;
    const auto hub = realtime::Hub::start(std::move(secret), scheduler);
    const auto metrics = http::startMetricsListener(rawEnv("METRICS_ADDR"), realtimeMetrics(hub));

    // A WebSocket stays open and may be silent for long, so a limit on reading, writing or idling
    // would cut healthy connections.
    const auto listener =
        TRY(http::Listener::start(address, routes(hub),
                                  {.readLimit = http::noLimit, .writeLimit = http::noLimit, .idleLimit = http::noLimit})
                .wrap("LISTEN_ADDR"));
    log::info("realtime listening", {{"addr", address}});
    signals.wait();
    // Events are best effort, so a batch that is cut off is no reason to report a failure.
    ignore(listener->shutdown(Context::detached(shutdownGrace)));
    scheduler.stop();  // The sweep wakes sockets, so it ends before their event loops.
    return {};
}

int run() {
    Scheduler scheduler;
    if (const auto limit = memlimit::set(scheduler); !limit) {
        log::error("realtime stopped", {{"err", limit.error()}});
        return 1;
    }
    std::string secret = rawEnv("REALTIME_SECRET");
    // The size is in bytes: 31 are refused, 32 pass.
    if (secret.size() < shortestSecret) {
        log::error("REALTIME_SECRET must be set (at least 32 characters, the same value as the API's)");
        return 1;
    }
    // Thirty-two spaces pass the size check but trim to nothing.
    if (trim(secret).empty()) {
        log::error("REALTIME_SECRET must hold more than white space");
        return 1;
    }
    const auto outcome = serve(scheduler, std::move(secret));
    if (!outcome) log::error("realtime stopped", {{"err", outcome.error()}});
    return outcome ? 0 : 1;
}

}  // namespace
}  // namespace orvane

int main() {
    orvane::prepareProcess();
    return orvane::run();
}
