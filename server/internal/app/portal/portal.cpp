/*
 * Builds the one `PortalState` that the methods, routes and scheduled refresh share, then fills
 * the catalogue before it returns.
 */
#include "app/portal/portal.h"

#include "app/portal/handlers.h"

namespace orvane::app {

void registerPortal(const Context& ctx, Server& server, const std::shared_ptr<AppRuntime>& runtime) {
    const auto portal = std::make_shared<PortalState>(server, *runtime);
    // The callback shares ownership, so the state lives at least as long as the runtime keeps it.
    runtime->visiblePreviews = [portal](const User& user) { return portal->visiblePreviews(user); };
    registerDeveloperMethods(server, portal);
    registerUpload(server, portal);
    registerReview(server, portal);
    registerFeed(server, portal);
    registerHandOff(server);

    followMarketplace(server, runtime->catalog);
    // `ctx` limits only this first refresh; later ones take their limit from the task's context.
    portal->refresh(ctx.withTimeout(30s));
    server.scheduler.every(5min,
                           [portal](const Context& task) { portal->refresh(task.withTimeout(portalRefreshLimit)); });
}

}  // namespace orvane::app
