/*
 * Takes a developer's package upload and saves it as a draft version. The handler runs its checks
 * first, then fills the cache and the object store, and writes the row last through
 * `PortalState::change`, which also refreshes the portal. That order matters because the refresh
 * looks for the package behind the new row at once.
 */
#include <fmt/core.h>

#include "app/core/routes.h"
#include "app/core/sessions.h"
#include "app/portal/handlers.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "db/jsonb.h"

namespace orvane::app {
namespace {

Error errInvalidPackage(std::string reason) { return Error::refusal("INVALID_PACKAGE", std::move(reason), 400); }

Error errVersionLocked(std::string_view version, std::string_view status) {
    return Error::refusal("VERSION_LOCKED",
                          fmt::format("Version {} is {} and can't change. Use a new version number.", version, status),
                          409);
}

// Owning the app isn't enough: the person must still count as a developer. The rate limit comes
// last, so refused requests don't use up the day's uploads. It comes before the body is read, so a
// package that later proves invalid does count.
Result<> admit(const Server& server, PortalState& portal, const http::Request& request, std::string_view appId) {
    const User user = TRY(requireUser(server, request));
    const db::Session db = server.db(request.ctx);
    if (!TRY(ownsApp(db, user, appId)) || !TRY(isDeveloper(server.cfg, db, user)))
        return errForbidden(std::string(notYourApp));
    if (!portal.uploads.allow(user.id)) return Error::refusal("RATE_LIMITED", "Too many uploads today.", 429);
    return {};
}

Result<marketplace::Package> readUpload(std::string_view bytes, std::string_view appId) {
    auto package = marketplace::readPackage(bytes);
    if (!package) return errInvalidPackage(package.error().text());
    // The row is saved under the manifest's version but the path's app id, so the two ids must
    // agree.
    if (package->manifest.id != appId)
        return errInvalidPackage(fmt::format("The manifest's id must be {}.", quote(appId)));
    // PostgreSQL's jsonb can't store the character U+0000. The check runs on the re-encoded
    // manifest, the same form that the insert sends.
    if (!db::fitsJsonb(TRY(json::parse(json::encode(package->manifest))))) {
        return errInvalidPackage("The manifest can't hold a NUL character.");
    }
    return package;
}

// A version is open if it is new, or a draft or rejected one, and is also newer than the highest
// approved version. With 1.2 approved, 1.2 is refused by its status and 1.1 by the comparison,
// while a rejected 1.3 can be uploaded again.
Result<> requireOpenVersion(const db::Execer& db, const apps::Manifest& manifest) {
    const auto status = TRY(db.maybe<std::string>(
        "SELECT status FROM portal_versions WHERE app_id = $1 AND version = $2", manifest.id, manifest.version));
    if (status == "approved" || status == "submitted") return errVersionLocked(manifest.version, *status);
    const std::string approved = TRY(newestApproved(db, manifest.id));
    if (approved.empty() || apps::newer(manifest.version, approved)) return {};
    return Error::refusal("VERSION_LOCKED",
                          fmt::format("The version must be newer than {}, the approved one.", approved), 409);
}

Result<> handlePortalUpload(Server& server, PortalState& portal, http::Request& request, http::Response& response) {
    const std::string_view appId = request.pathValue("id");
    TRY(admit(server, portal, request, appId));
    const auto bytes = request.readBody(marketplace::maxPackageSize);
    if (!bytes) return Error::refusal("TOO_LARGE", "A package can be up to 32 MB.", 413);
    const marketplace::Package package = TRY(readUpload(*bytes, appId));
    const apps::Manifest& manifest = package.manifest;
    const db::Session db = server.db(request.ctx);
    TRY(requireOpenVersion(db, manifest));

    // Hashed over the bytes as they came, because `portalUnpack` compares this digest with the
    // stored object.
    const std::string digest = sha256Hex(*bytes);
    // The refresh after the insert finds the package here and needn't fetch it from the store.
    TRY(TRY(openPortalCache()).put(digest, digest, package));
    // The same bytes give the same key, so a repeated upload writes the same object again.
    const std::string key = fmt::format("apps/portal/{}/{}.zip", appId, digest);
    if (const auto stored = server.store.put(request.ctx, key, "application/zip", *bytes); !stored) {
        log::error("portal upload", {{"app", appId}, {"err", stored.error()}});
        return Error::refusal("STORAGE", "The package couldn't be stored. Try again.", 502);
    }

    // The manifest is stored as it was understood, not as it was written: a reviewer sees what will run.
    const bool saved = TRY(portal.change(
        "INSERT INTO portal_versions(app_id, version, status, manifest, sha256, object_key, preview_id) "
        "VALUES ($1, $2, 'draft', $3, $4, $5, $6) ON CONFLICT (app_id, version) DO UPDATE "
        "SET status = 'draft', manifest = $3, sha256 = $4, object_key = $5, preview_id = $6, review_note = '', "
        "uploaded_at = now() WHERE portal_versions.status IN ('draft', 'rejected')",
        appId, manifest.version, json::encode(manifest), digest, key,
        std::string(apps::previewPrefix) + encodeHex(randomBytes(16))));
    // The first version check isn't binding, since the status can change while the package is
    // stored. The `WHERE` of the upsert decides: if the row is neither a draft nor rejected, no
    // row changes and `saved` is false.
    if (!saved) {
        // A submit overtook it, and a review may have followed.
        TRY(requireOpenVersion(db, manifest));
        // Reached when the row was locked at the insert but open again by the second check, as
        // when a submitted version was rejected in between.
        return errVersionLocked(manifest.version, "submitted");
    }
    writeJSON(response, 200, {{"ok", true}, {"version", manifest.version}});
    return {};
}

}  // namespace

void registerUpload(Server& server, const std::shared_ptr<PortalState>& portal) {
    route(server, "POST /api/developer/apps/{id}/upload", portal, handlePortalUpload);
}

}  // namespace orvane::app
