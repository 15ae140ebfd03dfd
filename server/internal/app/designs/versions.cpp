/*
 * Serves a design's version history: listing, reading, saving under a name, renaming and
 * restoring. Each handler passes the design id it was sent through `versionAccess`, which demands
 * the right to edit and gives back the canonical id that the later queries use. That check has to
 * come first, since `saveVersion` and `restoreDocument` leave the right to edit to their callers.
 * A version is looked up by its own id together with the design's, so one from another design
 * counts as missing.
 */
#include "app/designs/versions.h"

#include "app/designs/access.h"
#include "app/designs/announcer.h"
#include "app/designs/snapshots.h"
#include "app/designs/version_store.h"
#include "base/text.h"
#include "base/uuid.h"

namespace orvane::app {
namespace {

// The refusal in `versionName` spells this number out, so the two change together.
constexpr size_t maxNameCharacters = 100;
constexpr ErrorKind errNoSuchVersion{"That version doesn’t exist.", "NOT_FOUND"};

struct HistoryRequest {
    std::string designId;
};
BOOST_DESCRIBE_STRUCT(HistoryRequest, (), (designId))

struct VersionRequest {
    std::string designId, versionId;
};
BOOST_DESCRIBE_STRUCT(VersionRequest, (), (designId, versionId))

struct NamingRequest {
    std::string designId;
    SentText name;
};
BOOST_DESCRIBE_STRUCT(NamingRequest, (), (designId, name))

struct RenameRequest {
    std::string designId, versionId;
    SentText name;
};
BOOST_DESCRIBE_STRUCT(RenameRequest, (), (designId, versionId, name))

struct VersionItem {
    std::string id, kind, name;
    int64_t pageCount;
    Time createdAt;
    std::string createdBy;
};
BOOST_DESCRIBE_STRUCT(VersionItem, (), (id, kind, name, pageCount, createdAt, createdBy))

/// The design's canonical id, when the caller may use its history.
Result<std::string> versionAccess(const Call& call, std::string_view designId) {
    Access access = TRY(accessFor(call, designId));
    // Someone who may see the design but not change it is told so; when `accessFor` itself fails,
    // its error goes back instead.
    if (!canEdit(access.role)) return errForbidden("You can view this design but not its version history.");
    return std::move(access.design.id);
}

Result<std::string> versionName(const SentText& given) {
    auto name = givenName(given, maxNameCharacters);
    if (!name) return errInvalid("A version's name must be 1 to 100 characters.");
    return std::move(*name);
}

/// `designId` has come from `versionAccess`.
Result<std::string> versionDocument(const Call& call, std::string_view designId, std::string_view versionId) {
    // Text that is no UUID cannot name a version, so it gets the same answer as an id that isn't
    // found, without a query.
    const auto id = canonicalUuid(versionId);
    if (!id) return errNoSuchVersion;
    const auto key = TRY(call.db.maybe<std::string>(
        "SELECT document_key FROM design_versions WHERE id = $1 AND design_id = $2", *id, designId));
    if (!key) return errNoSuchVersion;
    return TRY(call.server.store.get(call.ctx, *key)).bytes;
}

Result<json::Value> listVersions(Call& call, const HistoryRequest& request) {
    const std::string designId = TRY(versionAccess(call, request.designId));
    // The columns fill `VersionItem` in the order of its members. The left join keeps versions
    // whose author has no row in `users`; `createdBy` is then empty, and otherwise it is the
    // person's name or, when that is empty, their email.
    const auto versions = TRY(call.db.all<VersionItem>(R"(
        SELECT v.id, v.kind, coalesce(v.name, ''), v.page_count, date_trunc('second', v.created_at),
               coalesce(nullif(u.name, ''), u.email::text, '')
        FROM design_versions v LEFT JOIN users u ON u.id = v.created_by
        WHERE v.design_id = $1 ORDER BY v.created_at DESC LIMIT 200)",
                                                       designId));
    return json::Object{{"versions", versions}};
}

Result<json::Value> getVersion(Call& call, const VersionRequest& request) {
    const std::string designId = TRY(versionAccess(call, request.designId));
    std::string document = TRY(versionDocument(call, designId, request.versionId));
    return withRaw({}, "document", std::move(document));
}

Result<json::Value> saveNamedVersion(Call& call, const NamingRequest& request) {
    const std::string name = TRY(versionName(request.name));
    const std::string designId = TRY(versionAccess(call, request.designId));
    // Before the copy is stored, as it mostly is; `saveVersion` asks again under the design's lock.
    if (TRY(namedVersions(call.db, designId)) >= maxNamedVersions) return errTooManyNamedVersions;
    const auto id = saveVersion(call.ctx, call.server, call.user.id, designId, name);
    // Unlike a rename, this needs no lookup of its own: `saveVersion` reports an unknown outcome
    // only when it could not be learnt.
    if (!id) return unlessUnknown("save design version", designId, id.error());
    return json::Object{{"id", *id}};
}

/// Whether the version now has the name and kind that a rename gives it, as when the rename went through.
Result<bool> isNamed(const Server& server, std::string_view designId, std::string_view versionId,
                     const std::optional<std::string>& name, std::string_view kind) {
    // `IS NOT DISTINCT FROM` treats two nulls as equal. With `=`, a rename that removes the name
    // would compare null with null and never be found.
    return outcomeLookup(server).one<bool>(R"(
            SELECT EXISTS (SELECT FROM design_versions
                           WHERE id = $1 AND design_id = $2 AND name IS NOT DISTINCT FROM $3 AND kind = $4))",
                                           versionId, designId, name, kind);
}

Result<json::Value> renameVersion(Call& call, const RenameRequest& request) {
    std::optional<std::string> name;
    // A blank name takes the name away: "  " leaves `name` unset, which stores null and the kind
    // "auto", while "Draft" is stored with the kind "named".
    if (!trim(request.name.text).empty()) name = TRY(versionName(request.name));
    const std::string designId = TRY(versionAccess(call, request.designId));
    const auto id = canonicalUuid(request.versionId);
    if (!id) return errNoSuchVersion;
    const std::string_view kind = name ? "named" : "auto";
    const auto renamed = call.db.exec(
        "UPDATE design_versions SET name = $3, kind = $4 WHERE id = $1 AND design_id = $2", *id, designId, name, kind);
    // A rename that went through unanswered is as good as done: asking again changes nothing.
    if (renamed.failedWith(db::errOutcomeUnknown) && isNamed(call.server, designId, *id, name, kind).value_or(false)) {
        return json::Object();
    }
    // Reached with an unknown outcome too, when the lookup failed or did not find the new name.
    if (!renamed) return unlessUnknown("rename design version", designId, renamed.error());
    // The update ran but matched no row: the id belongs to no version of this design.
    if (*renamed == 0) return errNoSuchVersion;
    return json::Object();
}

Result<json::Value> restoreVersion(Call& call, const VersionRequest& request) {
    const std::string designId = TRY(versionAccess(call, request.designId));
    const std::string earlier = TRY(versionDocument(call, designId, request.versionId));
    const auto head = restoreDocument(call.ctx, call.server, call.user.id, designId, earlier);
    if (!head) return unlessUnknown("restore design version", designId, head.error());
    // Announced only once the restore has succeeded, as the announcement carries the new head that
    // it gave.
    announceReplacement(call.server, {.designId = designId, .user = call.user}, *head);
    return json::Object();
}

}  // namespace

void registerVersions(Server& server) {
    handle(server, "Document.listVersions", listVersions);
    handle(server, "Document.getVersion", getVersion);
    handle(server, "Document.saveVersion", saveNamedVersion);
    handle(server, "Document.renameVersion", renameVersion);
    handle(server, "Document.restoreVersion", restoreVersion);
}

}  // namespace orvane::app
