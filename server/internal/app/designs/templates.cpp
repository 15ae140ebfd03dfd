/*
 * Publishes designs as templates, lists and withdraws them, and makes new designs from them.
 * Publishing merges a design's snapshot with its later batches, stores the result and a copy of
 * the thumbnail under keys made from a new id, and then inserts the row that points to both. Using
 * a template goes the other way: row, stored document, fresh title and times, new design. The
 * queries that return `TemplateRow`s share one column list, and their rows pass through one
 * function that shapes them for the client. Lookups for use, links and thumbnails accept published
 * rows alone, while an owner also sees withdrawn ones.
 */
#include "app/core/cleanup.h"
#include "app/core/objects.h"
#include "app/core/routes.h"
#include "app/core/sessions.h"
#include "app/designs/designs.h"
#include "app/designs/library.h"
#include "app/designs/op_log.h"
#include "app/designs/thumbnails.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"
#include "base/uuid.h"
#include "docops/document.h"
#include "docops/format.h"

// A template is a frozen copy of a design. Using one gives nobody any right to the design that it came from.
namespace orvane::app {
namespace {

// The refusal in `listingOf` spells this number out, so the two change together.
constexpr size_t maxDescriptionCharacters = 1000;
constexpr size_t maxCategoryBytes = 40;
constexpr size_t slugRandomBytes = 12;
// A link with a longer slug is answered as not found before any lookup. Published slugs have 24
// characters.
constexpr size_t maxSlugBytes = 64;
constexpr int64_t defaultListSize = 48;
constexpr int64_t maxListSize = 100;

struct PublishRequest {
    std::string designId, title, description, category;
};
BOOST_DESCRIBE_STRUCT(PublishRequest, (), (designId, title, description, category))

struct UnpublishRequest {
    std::string templateId;
};
BOOST_DESCRIBE_STRUCT(UnpublishRequest, (), (templateId))

struct SourceRequest {
    std::string designId;
};
BOOST_DESCRIBE_STRUCT(SourceRequest, (), (designId))

struct SearchRequest {
    std::string query, category;
    // Zero, as when the client sends none, falls outside the accepted range and so gives the
    // default.
    int64_t limit = 0;
};
BOOST_DESCRIBE_STRUCT(SearchRequest, (), (query, category, limit))

struct UseRequest {
    // Either one is enough. When both are given, the id decides and the slug is ignored.
    std::string templateId, slug;
};
BOOST_DESCRIBE_STRUCT(UseRequest, (), (templateId, slug))

struct TemplateRow {
    std::string id, title, description, category;
    int64_t width, height, pageCount;
    std::string slug;
    bool published;
    int64_t useCount;
    Time createdAt, updatedAt;
    // Computed by the query, where a null key and an empty one both count as no thumbnail. The key
    // itself stays on the server.
    bool hasThumbnail;
    std::string authorName;
};
BOOST_DESCRIBE_STRUCT(TemplateRow, (),
                      (id, title, description, category, width, height, pageCount, slug, published, useCount, createdAt,
                       updatedAt, hasThumbnail, authorName))

/// Reads `TemplateRow`s from the templates called "t".
constexpr db::Sql selectTemplates = R"(
    SELECT t.id, t.title, t.description, t.category, t.width, t.height, t.page_count, t.slug, t.published,
           t.use_count, t.created_at, t.updated_at, coalesce(t.thumbnail_key, '') <> '', u.name
    FROM users u JOIN )";

// The link and thumbnail addresses built here have to match the routes in `registerTemplates`.
json::Object templateEntryItem(const Server& server, const TemplateRow& row) {
    json::Object item{{"id", row.id},
                      {"title", row.title},
                      {"description", row.description},
                      {"category", row.category},
                      {"width", row.width},
                      {"height", row.height},
                      {"pageCount", row.pageCount},
                      {"slug", row.slug},
                      {"published", row.published},
                      {"useCount", row.useCount},
                      {"createdAt", row.createdAt},
                      {"updatedAt", row.updatedAt},
                      {"authorName", row.authorName},
                      {"url", server.cfg.publicUrl + "/t/" + row.slug},
                      {"thumbnail", nullptr}};
    if (row.hasThumbnail) item["thumbnail"] = thumbnailPath("templates", row.id, row.updatedAt);
    return item;
}

json::Object templateList(const Server& server, const std::vector<TemplateRow>& rows) {
    json::Array templates;
    for (const TemplateRow& row : rows) templates.emplace_back(templateEntryItem(server, row));
    return {{"templates", std::move(templates)}};
}

/// How a template is listed.
struct Listing {
    std::string title, description, category;
};

// Settles the texts before anything is stored, so a refusal leaves nothing behind. A title of
// blanks gives way to the document's own: "  " on a document called "Poster" is checked as
// "Poster".
Result<Listing> listingOf(const PublishRequest& request, std::string_view documentTitle) {
    std::string title = TRY(checkedTitle(trim(request.title).empty() ? documentTitle : request.title));
    const std::string_view description = trim(request.description);
    if (countCharacters(description) > maxDescriptionCharacters) {
        return errInvalid("Description must be 1000 characters or fewer.");
    }
    const std::string_view category = trim(request.category);
    // Counted in bytes, unlike the description: 14 characters of three bytes each make 42 and are
    // refused.
    if (category.size() > maxCategoryBytes) return errInvalid("Category is too long.");
    return Listing{std::move(title), storableText(description), category.empty() ? "other" : storableText(category)};
}

/// Gives the copy's key. A template can do without a thumbnail, so any failure is just none.
std::optional<std::string> copyThumbnail(const Call& call, const DesignRow& design, const std::string& templateId) {
    // A null key and an empty one both mean that the design has no thumbnail.
    if (design.thumbnailKey.value_or("").empty()) return std::nullopt;
    const auto picture = call.server.store.get(call.ctx, *design.thumbnailKey);
    if (!picture || picture->bytes.empty()) return std::nullopt;
    // The copy needs a key of its own, because the design's next upload overwrites the object
    // under the design's key.
    std::string key = "templates/" + templateId + "/thumbnail";
    if (!call.server.store.put(call.ctx, key, pictureType(*picture), picture->bytes)) return std::nullopt;
    return key;
}

Result<json::Value> publish(Call& call, const PublishRequest& request) {
    TRY(requireVerified(call.user));
    const DesignRow design = TRY(requireOwner(call, request.designId));
    const StoredDesign stored = TRY(readDesign(call.ctx, call.server.store, call.db, call.user.id, design));
    // The snapshot alone may lag behind the design, so the batches stored since are merged into it
    // first.
    const auto document = docops::mergeBatches(stored.snapshot, stored.batches.json);
    if (!document) return errInvalid("The design could not be snapshotted for a template.");
    // Besides refusing a bad document, this yields the size, page count and fallback title that
    // the row records.
    const docops::DesignDocument view = TRY(docops::validateDocument(*document));
    const Listing listing = TRY(listingOf(request, view.title));

    // Made here and not by the database, since the object keys contain it and the objects are
    // stored before the row.
    const std::string id = newUuid();
    const std::string documentKey = "templates/" + id + "/document.json";
    // Stored ahead of the insert, so that a row cannot appear whose document was not written. A
    // failure here ends the publishing with no row made.
    TRY(call.server.store.put(call.ctx, documentKey, "application/json", *document));
    const auto thumbnailKey = copyThumbnail(call, stored.design, id);
    static const db::Sql insert = db::Sql::join({R"(
        WITH t AS (
            INSERT INTO design_templates(id, owner_id, source_design_id, title, description, category, width, height,
                                         page_count, document_key, thumbnail_key, slug)
            VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) RETURNING *))",
                                                 selectTemplates, "t ON t.owner_id = u.id"});
    // The insert returns its row through the join with `users`, so a single statement both
    // publishes and reads the author's name. The slug is 12 random bytes in hex, 24 characters,
    // which makes a link hard to guess.
    const auto rows = call.db.query(insert, id, call.user.id, design.id, listing.title, listing.description,
                                    listing.category, view.width, view.height, view.pageCount, documentKey,
                                    thumbnailKey, encodeHex(randomBytes(slugRandomBytes)));
    if (!rows) {
        // The objects are already stored by now and would be left without a row. The error goes
        // along because a lost answer does not prove that the insert failed.
        discardUnlessWritten(call.server, rows.error(), {documentKey, thumbnailKey.value_or("")});
        return rows.error();
    }
    const TemplateRow row = TRY(rows->get<TemplateRow>(0));
    return json::Object{{"template", templateEntryItem(call.server, row)}};
}

// Clears the flag and keeps the row and its objects. Designs already made from the template are
// not touched.
Result<json::Value> unpublish(Call& call, const UnpublishRequest& request) {
    // A malformed id gets the same answer as an unknown one and does not reach the database.
    const auto id = canonicalUuid(request.templateId);
    if (!id) return errNotFound;
    const int64_t withdrawn = TRY(call.db.exec(R"(
        UPDATE design_templates SET published = false, updated_at = now()
        WHERE id = $1 AND owner_id = $2 AND published)",
                                               *id, call.user.id));
    // Covers a template that is missing, belongs to someone else or is already withdrawn, so a
    // second call for the same template gives not found.
    if (withdrawn == 0) return errNotFound;
    return json::Object{{"ok", true}};
}

// Has no test of `published`, so the owner sees withdrawn templates too, the 20 most recently
// updated first.
Result<json::Value> getForDesign(Call& call, const SourceRequest& request) {
    const DesignRow design = TRY(requireOwner(call, request.designId));
    static const db::Sql select = db::Sql::join({selectTemplates, R"(design_templates t ON t.owner_id = u.id
        WHERE t.source_design_id = $1 AND t.owner_id = $2 ORDER BY t.updated_at DESC LIMIT 20)"});
    return templateList(call.server, TRY(call.db.all<TemplateRow>(select, design.id, call.user.id)));
}

Result<json::Value> listPublic(Call& call, const SearchRequest& request) {
    // Both sides are lowered by the database, so they agree whatever its locale.
    static const db::Sql select = db::Sql::join({selectTemplates, R"(design_templates t ON t.owner_id = u.id
        WHERE t.published AND ($2 IN ('', 'all') OR t.category = $2)
          AND ($1 = '%%' OR lower(t.title) LIKE lower($1) OR lower(t.description) LIKE lower($1)
               OR lower(u.name) LIKE lower($1))
        ORDER BY t.use_count DESC, t.created_at DESC LIMIT $3)"});
    // A blank query becomes "%%", which the statement tests for to skip the text match. " cat "
    // becomes "%cat%" and matches anywhere in the title, description or author's name.
    const std::string pattern = '%' + storableText(trim(request.query)) + '%';
    const std::string category = storableText(trim(request.category));
    // A value out of range gives the default and is not cut to the nearest bound: 100 stays 100,
    // but 101 and 0 both give 48.
    const int64_t limit = request.limit >= 1 && request.limit <= maxListSize ? request.limit : defaultListSize;
    return templateList(call.server, TRY(call.db.all<TemplateRow>(select, pattern, category, limit)));
}

struct Frozen {
    std::string id, documentKey, title;
};
BOOST_DESCRIBE_STRUCT(Frozen, (), (id, documentKey, title))

Result<std::optional<Frozen>> findPublished(const db::Execer& db, const UseRequest& request) {
    if (!request.templateId.empty()) {
        const auto id = canonicalUuid(request.templateId);
        // An empty optional means that there is no such template, and the callers tell it apart
        // from a failed query, which is an error.
        if (!id) return std::optional<Frozen>();
        return db.maybe<Frozen>("SELECT id, document_key, title FROM design_templates WHERE id = $1 AND published",
                                *id);
    }
    if (request.slug.empty()) return errInvalid("Choose a template to use.");
    return db.maybe<Frozen>("SELECT id, document_key, title FROM design_templates WHERE slug = $1 AND published",
                            storableText(request.slug));
}

/// The frozen document as one made just now. Text that is no document is left for validation to refuse.
std::string renewed(std::string frozen, const std::string& title, Time now) {
    auto document = json::parse(frozen);
    // Null both when the text does not parse and when it parses to something other than an object.
    json::Object* members = document ? document->object() : nullptr;
    if (members == nullptr) return frozen;
    (*members)["title"] = title;
    (*members)["createdAt"] = now;
    (*members)["updatedAt"] = now;
    return json::encode(*document);
}

Result<json::Value> use(Call& call, const UseRequest& request) {
    // Reads the row afresh, so a template withdrawn since the client listed it is refused here.
    const auto frozen = TRY(findPublished(call.db, request));
    if (!frozen) return errorResult("NOT_FOUND", "This template was removed or is no longer public.");
    auto object = call.server.store.get(call.ctx, frozen->documentKey);
    if (!object) return errorResult("NOT_FOUND", "This template’s files could not be loaded.");

    // The title comes from the row, since the publisher may have listed the template under another
    // name than the document carries.
    const std::string designId =
        TRY(createDesign(call, renewed(std::move(object->bytes), frozen->title, call.server.clock.now())));
    // The design exists, and the count only orders a list.
    ignore(call.db.exec("UPDATE design_templates SET use_count = use_count + 1, updated_at = now() WHERE id = $1",
                        frozen->id));
    libraryChanged(call.server, {call.user.id});
    return resultOf({{"tabId", designId}});
}

// Leads a shared link into the app. It makes no design itself: the slug is passed on in the query
// for the page to act on.
void handleTemplateLink(Server& server, http::Request& request, http::Response& response) {
    const std::string slug(request.pathValue("slug"));
    if (slug.empty() || slug.size() > maxSlugBytes) return response.notFound();
    const auto user = currentUser(server, request);
    // Two layers: the outer one fails when the session could not be looked up, the inner one is
    // empty when nobody is signed in. The first must not send the visitor to log in.
    if (!user) return failLookup(response);
    if (!*user) return redirectToLogin(request, response);
    const auto frozen = findPublished(server.db(request.ctx), {.slug = slug});
    // A failed query and a missing or withdrawn template get the same answer.
    if (!frozen || !*frozen) return response.notFound();
    response.redirect(303, "/?template=" + urlEscape(slug));
}

// Any signed-in user may fetch the picture of a published template. Withdrawing the template ends
// that, for its owner as well.
void handleTemplateThumbnail(Server& server, http::Request& request, http::Response& response) {
    allowDesktopImages(request, response);
    const auto user = currentUser(server, request);
    if (!user) return failLookup(response);
    if (!*user) return response.fail(401, "unauthorized");
    const auto key =
        server.db(request.ctx)
            .one<std::string>(
                "SELECT thumbnail_key FROM design_templates WHERE id = $1 AND published AND thumbnail_key <> ''",
                request.pathValue("id"));
    // No row, no thumbnail and a failed query all end here. A null key does not pass the `<> ''`
    // test either.
    if (!key) return response.notFound();
    serveObject(server, request, response, *key);
}

}  // namespace

void registerTemplates(Server& server) {
    handle(server, "Templates.publish", publish);
    handle(server, "Templates.unpublish", unpublish);
    handle(server, "Templates.getForDesign", getForDesign);
    handle(server, "Templates.listPublic", listPublic);
    handle(server, "Templates.use", use);
    // The names in braces are the ones that the handlers ask `pathValue` for.
    route(server, "GET /t/{slug}", handleTemplateLink);
    route(server, "GET /api/templates/{id}/thumbnail", handleTemplateThumbnail);
}

}  // namespace orvane::app
