/*
 * Runs the main server: it loads the configuration, opens the database and the object store,
 * assembles the routes and serves them until a stop signal arrives. A step that fails returns
 * early, and `main` logs the error and exits with status 1.
 */
#include "app/app.h"
#include "base/handle.h"
#include "base/log.h"
#include "base/process.h"
#include "db/migrate.h"
#include "http/listener.h"
#include "memlimit/memlimit.h"

namespace orvane {
namespace {

constexpr Duration shutdownGrace = 10s;

Result<> run() {
    Scheduler scheduler;
    TRY(memlimit::set(scheduler));
    const config::Config cfg = TRY(config::load());
    const StopSignals signals;
    const Context ctx = signals.context();

    const auto pool = TRY(db::open(ctx, cfg.databaseUrl));
    const auto store = TRY(
        storage::Store::connect(ctx, {cfg.s3Endpoint, cfg.s3AccessKey, cfg.s3SecretKey, cfg.s3Bucket, cfg.s3UseSsl}));

    // Torn down in reverse: first the background tasks end, then the handlers and the event loops, and
    // only then the services that they use.
    app::Server server{.cfg = cfg, .pool = *pool, .store = store, .scheduler = scheduler};
    // Declared empty here and filled below, so that `stopTasks`, declared later, runs before they
    // are destroyed, also when a later step fails.
    std::unique_ptr<http::Listener> listener;
    std::unique_ptr<http::Listener> metrics;
    const ScopeExit stopTasks([&scheduler] { scheduler.stop(); });

    http::Handler handler = TRY(app::assemble(ctx, server));
    metrics = http::startMetricsListener(cfg.metricsAddr, app::metricsHandler(server));
    listener = TRY(http::Listener::start(cfg.listenAddr, std::move(handler)).wrap("LISTEN_ADDR"));
    log::info("listening",
              {{"addr", cfg.listenAddr}, {"public_url", cfg.publicUrl}, {"live_url", cfg.liveUrl + "/live"}});

    signals.wait();
    // The grace period has a context of its own, since `ctx` comes from the signals that have just
    // fired. A failed shutdown becomes the result of the process.
    return listener->shutdown(Context::detached(shutdownGrace));
}

}  // namespace
}  // namespace orvane

int main() {
    orvane::prepareProcess();
    const auto outcome = orvane::run();
    if (!outcome) orvane::log::error("server stopped", {{"err", outcome.error()}});
    return outcome ? 0 : 1;
}
