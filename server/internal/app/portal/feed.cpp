/*
 * Handles both directions of the marketplace: three GET routes serve the feed that the portal has
 * built, and a scheduled task pulls another server's feed into the catalogue. Each request takes
 * `portal.feed()` once and answers from that one, with 404 while there is none. The two halves
 * share no state within this code.
 */
#include "app/core/routes.h"
#include "app/portal/handlers.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "marketplace/signature.h"
#include "marketplace/syncer.h"

namespace orvane::app {
namespace {

constexpr Duration syncPause = 15min;

/// No part of a feed is empty, so empty bytes are a part that it lacks.
void sendPart(http::Response& response, std::string_view type, std::string_view cacheControl, std::string_view bytes) {
    if (bytes.empty()) return response.notFound();
    response.headers.set("Cache-Control", cacheControl);
    response.send(200, type, std::string(bytes));
}

void handleMarketIndex(Server& /*server*/, PortalState& portal, http::Request& /*request*/, http::Response& response) {
    const auto feed = portal.feed();
    // `no-cache` lets a cache keep the bytes but makes it ask again before each use. Index and
    // signature are fetched separately, and a stale copy of one wouldn't match a fresh copy of the
    // other.
    feed ? sendPart(response, "application/json", "no-cache", feed->index()) : response.notFound();
}

void handleMarketSignature(Server& /*server*/, PortalState& portal, http::Request& /*request*/,
                           http::Response& response) {
    const auto feed = portal.feed();
    feed ? sendPart(response, "application/octet-stream", "no-cache", feed->signature()) : response.notFound();
}

void handleMarketPackage(Server& /*server*/, PortalState& portal, http::Request& request, http::Response& response) {
    const auto feed = portal.feed();
    if (!feed) return response.notFound();
    // The route captures the whole file name, so `1.2.0.zip` is looked up as version `1.2.0`.
    const std::string_view version = withoutSuffix(request.pathValue("file"), ".zip");
    // Unlike the index, a package may be reused for an hour without asking, by shared caches too.
    sendPart(response, "application/zip", "public, max-age=3600", feed->package(request.pathValue("id"), version));
}

}  // namespace

void registerFeed(Server& server, const std::shared_ptr<PortalState>& portal) {
    route(server, "GET /api/marketplace/v1/index.json", portal, handleMarketIndex);
    route(server, "GET /api/marketplace/v1/index.sig", portal, handleMarketSignature);
    route(server, "GET /api/marketplace/v1/packages/{id}/{file}", portal, handleMarketPackage);
}

void followMarketplace(Server& server, apps::Catalog& catalog) {
    const config::Config& cfg = server.cfg;
    const bool unset = cfg.marketplaceUrl == config::defaultMarketplaceUrl;
    // Silent only when switched off or when neither setting was given. An address without a key,
    // or a key with the default address, is half a configuration and is logged below as "missing".
    if (cfg.marketplaceUrl == "off" || (unset && cfg.marketplacePublicKey.empty())) return;
    // The key first: a bad one is what needs mending even while the address is still the default.
    const auto key = cfg.marketplacePublicKey.empty()
                         ? Error("missing")
                         : marketplace::parseKey(cfg.marketplacePublicKey, marketplace::publicKeySize);
    if (!key) return log::error("marketplace off: MARKETPLACE_PUBLIC_KEY", {{"err", key.error()}});
    const auto base = unset ? Error("missing") : marketplace::parseFeedAddress(cfg.marketplaceUrl);
    if (!base) return log::error("marketplace off: MARKETPLACE_URL", {{"err", base.error()}});

    // The task owns the syncer, which remembers from pass to pass what it has logged.
    marketplace::Syncer syncer(catalog, *base, *key, temporaryRoot() + "/quenti-marketplace");
    // The first pass is due at once, later ones after the pause. The lambda is mutable because
    // `sync` changes the syncer it holds.
    server.scheduler.repeat(0s, syncPause, [syncer = std::move(syncer)](const Context& ctx) mutable {
        const auto synced = syncer.sync(ctx);
        // A pass cut short by its own context, as when the task is being stopped, isn't worth a
        // warning.
        if (!synced && !ctx.done()) log::warn("marketplace sync", {{"err", synced.error()}});
    });
}

}  // namespace orvane::app
