/*
 * Answers a developer's calls about their own apps: claiming an id, storing keys, and submitting
 * or deleting versions. Calls that change an existing app check ownership first and share one
 * refusal. Refusals meant for the person are returned as error results, while a failed query
 * leaves through `TRY`. Changes to keys and versions go through `portal.change`, which also
 * reports whether a row matched; reading and claiming an id use the call's own database handle.
 */
#include "app/portal/handlers.h"
#include "base/text.h"

namespace orvane::app {
namespace {

// In bytes, measured before sealing: a value of 4096 is accepted, one of 4097 refused.
constexpr size_t maxKeySize = 4096;

struct SetKeyRequest {
    std::string appId, name, value;
};
BOOST_DESCRIBE_STRUCT(SetKeyRequest, (), (appId, name, value))

struct VersionSummary {
    std::string version, status, name, note;
    Time uploadedAt;
    apps::Names secrets;
    std::string previewId;

    // Works with the CASE in `portalVersions`, which yields '' for an approved version, so that
    // such a version has no `previewId` in the answer.
    static constexpr std::string_view omitEmpty[] = {"previewId"};
};
BOOST_DESCRIBE_STRUCT(VersionSummary, (), (version, status, name, note, uploadedAt, secrets, previewId))

json::Object appNotYours() { return errorResult("NOT_FOUND", notYourApp); }

// Refuses nobody: it reports what the caller may do, and the methods that need a right check it
// again themselves.
Result<json::Value> status(Call& call) {
    const config::Config& cfg = call.server.cfg;
    const bool developer = TRY(isDeveloper(cfg, call.db, call.user));
    return json::Object{{"developer", developer},
                        {"admin", isAdmin(cfg, call.user)},
                        {"appUrl", cfg.publicUrl},
                        {"email", call.user.email}};
}

Result<std::vector<VersionSummary>> portalVersions(const db::Execer& db, std::string_view appId) {
    // The columns must stay in the order of the members of `VersionSummary`. `nullif` turns a JSON
    // null under `secrets` into an SQL NULL, for which `jsonb_array_elements_text` gives no rows
    // and ARRAY an empty list; given the JSON null itself, the function would raise an error.
    return db.all<VersionSummary>(
        "SELECT version, status, manifest->>'name', review_note, date_trunc('second', uploaded_at), "
        "ARRAY(SELECT jsonb_array_elements_text(nullif(manifest->'secrets', 'null'))), "
        "CASE status WHEN 'approved' THEN '' ELSE preview_id END "
        "FROM portal_versions WHERE app_id = $1 ORDER BY uploaded_at DESC",
        appId);
}

Result<json::Value> myApps(Call& call) {
    // Removed apps are included along with the reason, so their owner can see why. Of the keys
    // only the names are read, never the ciphertext.
    const auto rows = TRY(call.db.all<std::tuple<std::string, bool, std::string, apps::Names>>(
        "SELECT id, removed_at IS NOT NULL, removed_reason, "
        "ARRAY(SELECT name FROM portal_keys WHERE app_id = id ORDER BY name) "
        "FROM portal_apps WHERE owner_id = $1 ORDER BY created_at DESC",
        call.user.id));
    json::Array owned;
    for (const auto& [id, removed, reason, keys] : rows) {
        // One more query for each app; if one fails, the whole call fails and no partial list is
        // returned.
        const auto versions = TRY(portalVersions(call.db, id));
        owned.emplace_back(json::Object{
            {"id", id}, {"removed", removed}, {"removedReason", reason}, {"versions", versions}, {"keys", keys}});
    }
    return json::Object{{"apps", std::move(owned)}};
}

Result<json::Value> createApp(Call& call, PortalState& portal, const AppRef& request) {
    if (!TRY(isDeveloper(call.server.cfg, call.db, call.user))) {
        return errorResult("NOT_PERMITTED", "Listing apps is by invitation for now.");
    }
    // A preview id is refused even where it is well formed, so nobody can claim one as an app.
    if (!apps::isAppId(request.appId) || apps::isPreview(request.appId)) {
        return errorResult("INVALID",
                           "An app id is 2 to 40 lowercase letters, digits and hyphens, starting with a letter.");
    }
    json::Object taken = errorResult("CONFLICT", "That id is taken.");
    // The catalogue is asked as well because it can hold ids that have no row in `portal_apps`.
    if (portal.runtime.catalog.taken(request.appId)) return taken;
    // The insert itself settles who gets the id. When two calls race for it, one inserts 1 row and
    // succeeds, the other inserts 0 and gets the conflict. Claiming an id one already owns ends in
    // the conflict too.
    const int64_t inserted = TRY(call.db.exec(
        "INSERT INTO portal_apps(id, owner_id) VALUES ($1, $2) ON CONFLICT DO NOTHING", request.appId, call.user.id));
    return inserted > 0 ? resultOf() : taken;
}

Result<json::Value> setKey(Call& call, PortalState& portal, const SetKeyRequest& request) {
    if (!TRY(ownsApp(call.db, call.user, request.appId))) return appNotYours();
    if (!apps::isSecretName(request.name) || request.value.size() > maxKeySize) {
        return errorResult("INVALID", "A key's name is capitals, digits and underscores, as in the manifest.");
    }
    // An empty value means delete. This comes before the cipher check, so keys can be removed even
    // on a server that can't store them. Deleting a key that isn't there also succeeds.
    if (request.value.empty()) {
        TRY(portal.change("DELETE FROM portal_keys WHERE app_id = $1 AND name = $2", request.appId, request.name));
        return resultOf();
    }
    const apps::KeyCipher& cipher = portal.runtime.keyCipher;
    if (!cipher.available()) {
        return errorResult("NOT_CONFIGURED",
                           "This server can't store keys yet. Ask its administrator to set APP_KEYS_SECRET.");
    }
    // The app and the key's name go into the sealing along with the value, and only the sealed
    // bytes reach the database.
    const std::string sealed = TRY(cipher.seal(request.value, keyPlace(request.appId, request.name)));
    // Setting an existing name replaces its ciphertext, so an app holds at most one value under
    // each name.
    TRY(
        portal.change("INSERT INTO portal_keys(app_id, name, ciphertext) VALUES ($1, $2, $3) "
                      "ON CONFLICT (app_id, name) DO UPDATE SET ciphertext = excluded.ciphertext",
                      request.appId, request.name, db::Bytes{sealed}));
    return resultOf();
}

Result<json::Value> submit(Call& call, PortalState& portal, const PortalVersionRef& request) {
    if (!TRY(ownsApp(call.db, call.user, request.appId))) return appNotYours();
    // The status test sits in the UPDATE, so checking and changing are one step: a second submit
    // finds 'submitted', matches no row and gets the conflict. The note from an earlier rejection
    // is cleared, as it was about the previous round.
    const bool changed =
        TRY(portal.change("UPDATE portal_versions SET status = 'submitted', review_note = '' "
                          "WHERE app_id = $1 AND version = $2 AND status IN ('draft', 'rejected')",
                          request.appId, storableText(request.version)));
    return changed ? resultOf() : errorResult("CONFLICT", "That version can't be submitted.");
}

Result<json::Value> deleteVersion(Call& call, PortalState& portal, const PortalVersionRef& request) {
    if (!TRY(ownsApp(call.db, call.user, request.appId))) return appNotYours();
    // A submitted or approved version matches no row here, so it can't vanish during review or
    // after approval by this call.
    const bool deleted = TRY(portal.change(
        "DELETE FROM portal_versions WHERE app_id = $1 AND version = $2 AND status IN ('draft', 'rejected')",
        request.appId, storableText(request.version)));
    return deleted ? resultOf() : errorResult("CONFLICT", "Only a draft or a rejected version can be deleted.");
}

}  // namespace

void registerDeveloperMethods(Server& server, const std::shared_ptr<PortalState>& portal) {
    handle(server, "Developer.status", status);
    handle(server, "Developer.myApps", myApps);
    handle(server, "Developer.createApp", portal, createApp);
    handle(server, "Developer.setKey", portal, setKey);
    handle(server, "Developer.submit", portal, submit);
    handle(server, "Developer.deleteVersion", portal, deleteVersion);
}

}  // namespace orvane::app
