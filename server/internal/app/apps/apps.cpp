/*
 * Builds the state that the app handlers share and registers each group of handlers with it. The
 * handlers hold the runtime by shared pointer, so it lives as long as they do.
 */
#include "app/apps/handlers.h"
#include "config/environment.h"

namespace orvane::app {

// The OAuth return address must match the route that registerAppAccounts adds. The limiters allow
// 600 requests and 120 shares an hour.
AppRuntime::AppRuntime(const Server& server)
    : catalog(server.cfg.appsDir, server.cfg.appsAllowed, [](const std::string& name) { return config::env(name); }),
      fetcher(outbound::Client(outbound::publicTransport()), server.clock),
      oauth(outbound::Client(outbound::publicTransport()), server.clock,
            server.cfg.publicUrl + "/api/apps/connect/done"),
      keyCipher(server.cfg.appKeysSecret),
      limiter(600, 1h, server.clock),
      shares(120, 1h, server.clock) {}

std::shared_ptr<AppRuntime> registerApps(Server& server) {
    auto runtime = std::make_shared<AppRuntime>(server);
    registerAppInstalls(server, runtime);
    registerAppRequests(server, runtime);
    registerAppShares(server, runtime);
    registerAppSettings(server, runtime);
    registerAppAccounts(server, runtime);
    registerAppFrames(server, runtime);
    return runtime;
}

}  // namespace orvane::app
