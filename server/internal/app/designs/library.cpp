/*
 * Serves a user's list of designs: listing, creating, opening and removing them. Both ways of
 * creating end in `createDesign`, which checks the document, stores it as an object and then
 * inserts the row that points to it. Opening and removing first ask `accessFor` what the caller
 * may do, and removal branches on the role found. Changes to the list are announced through
 * `libraryChanged`, after the database has taken them.
 */
#include "app/designs/library.h"

#include "app/core/cleanup.h"
#include "app/designs/access.h"
#include "app/designs/designs.h"
#include "app/designs/thumbnails.h"
#include "base/text.h"
#include "base/uuid.h"
#include "docops/format.h"

namespace orvane::app {
namespace {

struct BlankRequest {
    int64_t width, height;
    std::string title;
};
// Boost.Describe sees only the members named here, so a new field has to be added to this list as
// well.
BOOST_DESCRIBE_STRUCT(BlankRequest, (), (width, height, title))

struct ImportRequest {
    // Kept as JSON text, since `createDesign` takes the whole document as text and validates it
    // there.
    json::Slice document;
};
BOOST_DESCRIBE_STRUCT(ImportRequest, (), (document))

struct EntryRequest {
    std::string id;
};
BOOST_DESCRIBE_STRUCT(EntryRequest, (), (id))

Result<json::Value> listDesigns(Call& call) {
    // The candidates are a union so that each part is found through its own index. Memberships count only once
    // the caller has proven their address, as in every access question.
    const auto rows = TRY(call.db.all<DesignListRow>(R"(
        WITH proven AS (SELECT id FROM users WHERE id = $1 AND email_verified_at IS NOT NULL),
        candidates AS (
            SELECT id FROM designs WHERE owner_id = $1 AND deleted_at IS NULL
            UNION SELECT design_id FROM design_members JOIN proven ON user_id = proven.id
            UNION SELECT design_id FROM design_teams JOIN team_members USING (team_id) WHERE user_id = $1
            UNION SELECT design_id FROM design_opens WHERE user_id = $1 AND via_link)
        SELECT d.id, d.title, d.updated_at, d.page_count, d.width, d.height, d.thumbnail_key IS NOT NULL,
               CASE WHEN d.owner_id = $1 THEN 'owner'
                    WHEN 'editor' IN (m.role, team.role) OR (o.via_link AND d.link_role = 'editor') THEN 'editor'
                    ELSE 'viewer' END,
               o.opened_at,
               CASE WHEN d.owner_id <> $1 THEN coalesce(nullif(team.name, ''), u.name) END
        FROM candidates JOIN designs d USING (id) JOIN users u ON u.id = d.owner_id
        LEFT JOIN design_members m ON m.design_id = d.id AND m.user_id = (SELECT id FROM proven)
        LEFT JOIN design_opens o ON o.design_id = d.id AND o.user_id = $1
        LEFT JOIN LATERAL (
            SELECT s.role, t.name FROM design_teams s
            JOIN team_members tm ON tm.team_id = s.team_id AND tm.user_id = $1 JOIN teams t ON t.id = s.team_id
            WHERE s.design_id = d.id ORDER BY s.role = 'editor' DESC LIMIT 1) team ON true
        WHERE d.deleted_at IS NULL AND (d.owner_id = $1 OR m.role IS NOT NULL OR team.role IS NOT NULL
                                        OR (o.via_link AND d.link_role <> 'none'))
        ORDER BY greatest(d.updated_at, o.opened_at) DESC LIMIT 500)",
                                                     call.user.id));
    // Keeps the query's order: latest first by the later of the edit and the caller's own opening,
    // 500 at most.
    json::Array designs;
    for (const DesignListRow& row : rows) designs.emplace_back(designListItem(row));
    return json::Object{{"designs", std::move(designs)}};
}

// `createDesign` tells nobody, so the caller's other windows learn of the new design here, once it
// exists. Only the caller is told, because nobody else has access yet.
Result<json::Value> addToLibrary(const Call& call, std::string_view document) {
    const std::string id = TRY(createDesign(call, document));
    libraryChanged(call.server, {call.user.id});
    return json::Object{{"tabId", id}};
}

Result<json::Value> createBlank(Call& call, const BlankRequest& request) {
    // Checked before the document is built, so that a bad size gets a message about the size
    // rather than a validation error about a document the caller never saw.
    if (!docops::isPageSide(request.width) || !docops::isPageSide(request.height)) {
        return errInvalid("Size must be between 16 and 16384 px.");
    }
    const std::string title = TRY(checkedTitle(request.title));
    return addToLibrary(call, docops::blankDocument(title, request.width, request.height, call.server.clock.now()));
}

Result<json::Value> createFromTemplate(Call& call, const ImportRequest& request) {
    return addToLibrary(call, request.document.text);
}

Result<json::Value> openDesign(Call& call, const EntryRequest& request) {
    const auto access = accessFor(call, request.id);
    // A design that is gone is an expected answer with a message for the user; other failures go
    // on as errors below.
    if (access.failedWith(errNotFound)) {
        return errorResult("NOT_FOUND", "This design was deleted or is no longer shared with you.");
    }
    if (!access) return access.error();
    // The time recorded here comes back as `opened_at` in `listDesigns` and moves the design up
    // the list.
    TRY(recordOpen(call.db, access->design.id, call.user.id, Opened::directly));
    return resultOf({{"tabId", request.id}});
}

Result<> moveToTrash(const Call& call, const std::string& designId) {
    // Read before the design is marked as deleted, so that the audience is the one that had it in
    // their lists until now.
    const auto audience = TRY(designAudience(call.db, designId));
    // The row and the stored document stay; `listDesigns` leaves out designs whose `deleted_at` is
    // set. The owner is checked again in the statement itself, whatever the caller found earlier.
    TRY(call.db.exec("UPDATE designs SET deleted_at = now() WHERE id = $1 AND owner_id = $2", designId, call.user.id));
    libraryChanged(call.server, audience);
    call.server.rt->revoke(designId, "", "");
    return {};
}

// Removes the caller's membership and record of opening in one statement, so both go or neither
// does. The second matters for designs reached by link, which `listDesigns` finds through
// `design_opens`; the design itself and other people's access are untouched.
Result<> leaveDesign(const Call& call, const std::string& designId) {
    TRY(call.db.exec(R"(
        WITH membership AS (DELETE FROM design_members WHERE design_id = $1 AND user_id = $2)
        DELETE FROM design_opens WHERE design_id = $1 AND user_id = $2)",
                     designId, call.user.id));
    libraryChanged(call.server, {call.user.id});
    call.server.rt->revoke(designId, call.user.id, "");
    return {};
}

Result<json::Value> removeDesign(Call& call, const EntryRequest& request) {
    const auto access = accessFor(call, request.id);
    // Removing something already gone counts as done, so a repeated request succeeds.
    if (access.failedWith(errNotFound)) return json::Object();
    if (!access) return access.error();
    // The same request means different things: an owner puts the design in the trash for
    // everybody, while anyone else only gives up their own access.
    TRY(access->role == Role::owner ? moveToTrash(call, access->design.id) : leaveDesign(call, access->design.id));
    return json::Object();
}

}  // namespace

std::string titleOr(std::string_view title) {
    const std::string_view trimmed = trim(title);
    // Trimming comes first, so a title of nothing but spaces becomes the default one too.
    return storableText(trimmed.empty() ? docops::untitled : trimmed);
}

Result<std::string> checkedTitle(std::string_view title) {
    // Counts characters, not bytes, and leaves out surrounding space: 200 letters with a space at
    // either end pass, 201 letters do not.
    if (countCharacters(trim(title)) > docops::maxTitleCharacters) {
        return errInvalid("Title must be 200 characters or fewer.");
    }
    return titleOr(title);
}

Result<std::string> createDesign(const Call& call, std::string_view document) {
    const docops::DesignDocument view = TRY(docops::validateDocument(document));
    std::string id = newUuid();
    const std::string key = "designs/" + id + "/document.json";
    // Stored before the row is inserted, so no row ever points to a document that was not written.
    // The key holds a fresh id, so nothing existing is overwritten.
    TRY(call.server.store.put(call.ctx, key, "application/json", document));
    const auto inserted =
        call.db.exec(R"(
        INSERT INTO designs(id, owner_id, title, width, height, page_count, document_key)
        VALUES ($1, $2, $3, $4, $5, $6, $7))",
                     id, call.user.id, titleOr(view.title), view.width, view.height, view.pageCount, key);
    if (!inserted) {
        // An error does not prove that the row is absent: a connection can break after the commit
        // but before the answer. The error is therefore passed along with the key, instead of the
        // document being deleted outright.
        discardUnlessWritten(call.server, inserted.error(), {key});
        return inserted.error();
    }
    TRY(recordOpen(call.db, id, call.user.id, Opened::directly));
    return id;
}

void libraryChanged(const Server& server, const std::vector<std::string>& userIds) {
    server.rt->publish(userIds, {"Library", "libraryChanged", json::Object()});
}

json::Object designListItem(const DesignListRow& row) {
    json::Object item{{"id", row.id},
                      {"title", row.title},
                      {"filePath", ""},
                      {"updatedAt", row.updatedAt},
                      {"pageCount", row.pageCount},
                      {"width", row.width},
                      {"height", row.height},
                      {"missing", false},
                      {"access", row.access},
                      {"openedAt", row.openedAt},
                      {"thumbnail", nullptr}};
    // Replaces the null set above, so the member is present either way, unlike `sharedBy`.
    if (row.hasThumbnail) item["thumbnail"] = thumbnailPath("designs", row.id, row.updatedAt);
    if (row.sharedBy) item["sharedBy"] = *row.sharedBy;
    return item;
}

void registerLibrary(Server& server) {
    handle(server, "Library.listDesigns", listDesigns);
    handle(server, "Library.createDesign", createBlank);
    handle(server, "Library.createFromTemplate", createFromTemplate);
    handle(server, "Library.openDesign", openDesign);
    handle(server, "Library.removeDesign", removeDesign);
}

}  // namespace orvane::app
