/*
 * Builds the whole program on one `Server`: each area registers its routes, methods and jobs
 * there, then the middleware is wrapped around the finished routes. The order matters where one
 * area hands something to another: providers, sites and the app runtime are made before the calls
 * that take them.
 */
#include "app/app.h"

#include "app/accounts/accounts.h"
#include "app/apps/apps.h"
#include "app/assistant/assistant.h"
#include "app/collaboration/collaboration.h"
#include "app/core/middleware.h"
#include "app/core/routes.h"
#include "app/core/rpc.h"
#include "app/core/web.h"
#include "app/designs/designs.h"
#include "app/media/media.h"
#include "app/notifications/notifications.h"
#include "app/portal/portal.h"
#include "app/presenting/presenting.h"
#include "app/sharing/sharing.h"
#include "app/sites/sites.h"
#include "app/sso/sso.h"
#include "notify/mailer.h"
#include "notify/service.h"

namespace orvane::app {

Result<http::Handler> assemble(const Context& ctx, Server& server) {
    TRY(registerSingleSignOn(ctx, server));
    setupRealtime(server);
    server.notify = std::make_shared<notify::Service>(notify::newMailer(server.cfg), server.pool, server.clock);

    registerBasicRoutes(server);
    registerPasswordAccounts(server);
    registerEmailLinks(server);
    registerDesktopSignIn(server);
    registerAvatars(server);

    registerLibrary(server);
    // The callback looks up `server.notify` when it is called, and holds `server` by reference, so
    // the server must outlive the routes.
    registerDocument(server, [&server] { server.notify->wake(); });
    registerNotifications(server);
    registerSharing(server);
    registerTeams(server);
    registerTemplates(server);

    registerRealtime(server);
    registerCallServers(server);

    const auto providers = connectProviders(server);
    registerPhotos(server);
    registerImages(server, providers);
    registerVideos(server);
    registerExportMP4(server);
    registerBrandKit(server);
    registerBrandImport(server, providers);
    registerFonts(server);
    registerAskQuenti(server, providers);

    registerLive(server);
    registerRemote(server);
    const auto sites = registerSites(server);

    const auto appRuntime = registerApps(server);
    registerPortal(ctx, server, appRuntime);

    registerRPC(server);
    mountWeb(server);
    // Stops here if start-up was cancelled or ran out of time, before the notification job is
    // started.
    TRY(ctx.check());
    // Last, once every area has added its jobs.
    server.scheduler.spawn([&server](const Context& running) { server.notify->run(running); });

    // From the innermost layer outwards.
    http::Handler handler = std::cref(server.routes);
    // Each wrapper runs before the ones added above it, so a request meets `recoverer` first, then
    // custom domains, security headers, CSRF, the developer gate and finally the routes.
    handler = developerGate(server, std::move(handler));
    handler = csrf(server.cfg, std::move(handler));
    handler = securityHeaders(server.cfg, hotlinkSources(appRuntime), std::move(handler));
    handler = customDomains(server, sites, std::move(handler));
    handler = recoverer(std::move(handler));
    // Outermost, so that the layers inside see the forwarded address. Clients can send such
    // headers themselves, hence only behind a trusted proxy.
    if (server.cfg.trustProxy) handler = forwardedFor(std::move(handler));
    return handler;
}

}  // namespace orvane::app
