/*
 * Turns the portal's database rows and stored packages into what the server runs: the catalogue's
 * live, older and preview apps, and the served feed. `refresh` calls `rebuild`, which holds the
 * single refresh slot while it reads the rows, unpacks the packages, hands the sets to the
 * catalogue and then calls `publish`. Request threads read the results through `visiblePreviews`
 * and `feed`, which share `mutex_` with the rebuild. The free functions at the end answer who may
 * do what and which version is newest.
 */
#include "app/portal/state.h"

#include <fmt/core.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "marketplace/signature.h"

namespace orvane::app {
namespace {

struct StoredVersion {
    std::string appId, version, status, objectKey, digest, previewId, ownerId;
};
BOOST_DESCRIBE_STRUCT(StoredVersion, (), (appId, version, status, objectKey, digest, previewId, ownerId))

std::string signingKeyOf(const config::Config& cfg) {
    // No key is a valid setup and gives an unsigned feed without a log line. A key that doesn't
    // parse gives the same empty result, but is logged.
    if (cfg.marketplaceSigningKey.empty()) return "";
    const auto key = marketplace::parseKey(cfg.marketplaceSigningKey, marketplace::privateKeySize);
    if (!key) log::error("MARKETPLACE_SIGNING_KEY is not a key; the served feed is unsigned", {{"err", key.error()}});
    return key.value_or("");
}

/// By app. A key that does not open is left out, and its app runs without it.
Result<std::map<std::string, apps::TextMap>> portalKeys(const db::Execer& db, const apps::KeyCipher& cipher) {
    const auto rows = TRY(
        db.all<std::tuple<std::string, std::string, std::string>>("SELECT app_id, name, ciphertext FROM portal_keys"));
    std::map<std::string, apps::TextMap> keys;
    for (const auto& [appId, name, sealed] : rows) {
        if (auto value = cipher.open(sealed, keyPlace(appId, name))) {
            keys[appId][name] = *std::move(value);
        } else {
            log::error("app key can't be read", {{"app", appId}, {"name", name}});
        }
    }
    return keys;
}

Result<apps::App> portalUnpack(const Context& ctx, const storage::Store& store, const marketplace::PackageCache& cache,
                               const StoredVersion& stored) {
    // The digest is the cache key, so a hit needs neither the store nor another hash.
    if (auto cached = cache.find(stored.digest, stored.digest)) return *std::move(cached);
    const storage::Object object = TRY(store.get(ctx, stored.objectKey));
    // The bytes are checked against the digest in the row before they are unpacked and cached
    // under it, so that a later cache hit stands for the same content.
    if (sha256Hex(object.bytes) != stored.digest) return Error("stored package does not match its digest");
    return cache.put(stored.digest, stored.digest, TRY(marketplace::readPackage(object.bytes)));
}

// Keeps the highest approved version live and moves the others to `older`, whatever order they
// come in. With 1.0, 1.2 and 1.1 in turn, 1.0 goes live, 1.2 swaps places with it, and 1.1 goes
// straight to `older`.
void addApproved(apps::PortalApps& sets, const std::string& id, apps::App app) {
    // `app` is passed as an lvalue, so the map takes a copy and `app` can still be compared and
    // moved below.
    const auto [live, first] = sets.live.try_emplace(id, app);
    if (first) return;
    if (apps::newer(app.manifest.version, live->second.manifest.version)) std::swap(app, live->second);
    sets.older.push_back(std::move(app));
}

}  // namespace

// `uploads` takes the clock from the parameter because `server_` is declared after it and isn't
// set yet.
PortalState::PortalState(const Server& server, AppRuntime& appRuntime)
    : runtime(appRuntime), uploads(100, 24h, server.clock), server_(server), signingKey_(signingKeyOf(server.cfg)) {}

void PortalState::refresh(const Context& ctx) {
    const auto rebuilt = rebuild(ctx);
    // A canceled refresh isn't logged as a failure of the portal.
    if (!rebuilt && !rebuilt.failedWith(errCanceled)) log::error("developer portal", {{"err", rebuilt.error()}});
}

Result<> PortalState::rebuild(const Context& ctx) {
    // Held until the function returns, `publish` included. The rows are read after the wait, so a
    // refresh that queued behind another sees the changes made meanwhile. An early return here or
    // in the queries below leaves the former catalogue, previews and feed in place.
    const auto turn = TRY(refreshing_.acquire(ctx));
    const db::Session db = server_.db(ctx);
    auto keys = TRY(portalKeys(db, runtime.keyCipher));
    const auto versions = TRY(db.all<StoredVersion>(
        "SELECT app_id, version, status, object_key, sha256, preview_id, owner_id "
        "FROM portal_versions JOIN portal_apps ON id = app_id WHERE removed_at IS NULL ORDER BY uploaded_at"));
    const auto cache = openPortalCache();

    apps::PortalApps sets;
    std::vector<Preview> previews;
    Result<> outcome;
    Unreadable::Faults faults;
    for (const StoredVersion& stored : versions) {
        auto app = cache ? portalUnpack(ctx, server_.store, *cache, stored) : cache.error();
        if (!app) {
            // The version is skipped and the loop goes on, but `outcome` keeps the last error,
            // which holds back the feed below.
            faults[{stored.appId, stored.version}] = app.error().text();
            outcome = app.error();
            continue;
        }
        // This is a copy, since several versions of one app share its keys. An app without keys
        // gets an empty map.
        app->secrets = keys[stored.appId];
        if (stored.status == "approved") {
            addApproved(sets, stored.appId, *std::move(app));
            continue;
        }
        // Under its own id, a preview can stand in the catalogue beside the live version of the
        // same app.
        app->manifest.id = stored.previewId;
        app->manifest.name += " (test)";
        sets.previews[stored.previewId] = *std::move(app);
        previews.push_back({stored.previewId, stored.ownerId, stored.status});
    }

    // A stored package stays as it is, and it is read again at every refresh.
    for (const auto& [version, fault] : unreadable_.fresh(std::move(faults))) {
        log::error("portal package", {{"app", version.first}, {"version", version.second}, {"err", fault}});
    }

    // This must come before `publish`, which builds the feed from the catalogue.
    runtime.catalog.setPortal(std::move(sets));
    {
        const std::lock_guard lock(mutex_);
        previews_ = std::move(previews);
    }
    // A feed with a gap would take the app away from every server that follows it.
    if (outcome && server_.cfg.marketplacePublish) publish();
    return outcome;
}

void PortalState::publish() {
    // Built before the lock is taken, so that readers of the feed don't wait for it.
    auto next = std::make_shared<const marketplace::Publisher>(runtime.catalog, signingKey_);
    // A local package stays as it is until a restart, and the feed is rebuilt at every refresh.
    for (const auto& [place, fault] : unpublished_.fresh(next->faults())) {
        const Halves app = splitOnce(place, "/");
        log::error("app package not published", {{"id", app.before}, {"version", app.after}, {"err", fault}});
    }
    const std::lock_guard lock(mutex_);
    // The former feed is now in `next`, which is destroyed after the lock is released. A request
    // that still holds that feed keeps it alive through its own pointer.
    feed_.swap(next);
}

std::shared_ptr<const marketplace::Publisher> PortalState::feed() const {
    const std::lock_guard lock(mutex_);
    return feed_;
}

apps::Names PortalState::visiblePreviews(const User& user) const {
    const bool reviews = isAdmin(server_.cfg, user);
    apps::Names ids;
    const std::lock_guard lock(mutex_);
    for (const Preview& preview : previews_) {
        // One condition covers both reasons, so an administrator's own submitted preview is listed
        // once.
        if (preview.ownerId == user.id || (reviews && preview.status == "submitted")) ids.push_back(preview.id);
    }
    return ids;
}

Result<marketplace::PackageCache> openPortalCache() {
    return marketplace::PackageCache::open(temporaryRoot() + "/quenti-portal");
}

std::string keyPlace(std::string_view appId, std::string_view name) { return fmt::format("{}/{}", appId, name); }

bool isAdmin(const config::Config& cfg, const User& user) {
    // Both sides are lowered, and a whole list entry must match. Without the check for a verified
    // address, an account could claim a listed one.
    return user.emailVerified && std::ranges::count(splitList(toLower(cfg.adminEmails)), toLower(user.email)) > 0;
}

Result<bool> isDeveloper(const config::Config& cfg, const db::Execer& db, const User& user) {
    if (isAdmin(cfg, user)) return true;
    if (!user.emailVerified) return false;
    return db.one<bool>("SELECT EXISTS (SELECT FROM developer_invites WHERE email = $1)", toLower(user.email));
}

Result<bool> ownsApp(const db::Execer& db, const User& user, std::string_view appId) {
    if (!apps::isAppId(appId)) return false;
    return db.one<bool>("SELECT EXISTS (SELECT FROM portal_apps WHERE id = $1 AND owner_id = $2)", appId, user.id);
}

Result<std::string> newestApproved(const db::Execer& db, std::string_view appId) {
    const auto versions = TRY(db.all<std::string>(
        "SELECT version FROM portal_versions WHERE app_id = $1 AND status = 'approved' ORDER BY uploaded_at", appId));
    std::string newest;
    for (const std::string& version : versions) {
        // The highest version wins, not the last upload: with 2.0 approved and 1.9 uploaded after
        // it, the result stays 2.0.
        if (newest.empty() || apps::newer(version, newest)) newest = version;
    }
    return newest;
}

}  // namespace orvane::app
