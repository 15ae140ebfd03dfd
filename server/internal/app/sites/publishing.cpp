/*
 * Publishes designs or uploaded HTML as websites, restores earlier versions, and tells the editor
 * what is live and which addresses are free. A publish first checks the whole request and the
 * caller's rights, then uploads the content under a new prefix, and only then opens a transaction
 * that claims the address and commits the version. A rollback skips the uploads and commits a new
 * version that points at content already stored. Both take the site's row lock before they commit,
 * so the decision about who may publish holds until the change is done.
 */
#include <fmt/core.h>

#include <set>

#include "app/sites/handlers.h"
#include "app/sites/versions.h"
#include "base/encoding.h"
#include "base/text.h"
#include "base/uuid.h"

namespace orvane::app {
namespace {

// With the home page, which is sent apart from these, a site has at most 50 pages.
constexpr size_t maxFurtherPages = 49;
// Compared with the decoded picture, not with the longer Base64 text.
constexpr size_t maxPreviewSize = 2 * MiB;
constexpr size_t maxCodeCharacters = 200'000;
constexpr size_t maxTitleCharacters = 200;

constexpr ErrorKind errMayNotPublish{"You can view this design but not publish it.", "NOT_PERMITTED"};

struct PageUpload {
    std::string slug, title, html;
};
BOOST_DESCRIBE_STRUCT(PageUpload, (), (slug, title, html))

struct PublishRequest : SiteRequest {
    std::string html, title;
    // The home page is not among these; it comes in `html`.
    std::vector<PageUpload> pages;
    std::string previewImage;
    // True is taken at its word and leads to the sandbox. False settles nothing when there is a
    // design, because `needsSandbox` then looks at the stored document.
    bool code = false;
};
BOOST_DESCRIBE_STRUCT(PublishRequest, (SiteRequest), (html, title, pages, previewImage, code))

struct RollbackRequest : SiteRequest {
    int64_t version = 0;
};
BOOST_DESCRIBE_STRUCT(RollbackRequest, (SiteRequest), (version))

struct DesignRequest {
    std::string designId;
};
BOOST_DESCRIBE_STRUCT(DesignRequest, (), (designId))

struct ListedVersion {
    int64_t version = 0;
    std::string title;
    int pageCount = 0;
    Time publishedAt;
    std::string authorName;
    std::optional<int64_t> restoredFrom;
    bool live = false;
};
// `listVersions` selects its columns in this order, so a new field needs a column at the same
// place.
BOOST_DESCRIBE_STRUCT(ListedVersion, (), (version, title, pageCount, publishedAt, authorName, restoredFrom, live))

struct StoredKind {
    std::string docType;
};
BOOST_DESCRIBE_STRUCT(StoredKind, (), (docType))

/// What a site is published from.
struct Source {
    std::optional<std::string> designId;
    std::string ownerId;  ///< Of the site, should it be new.
};

// An id that is not a UUID means a site without a design, owned by the caller. Otherwise the
// caller must be able to edit the design, and a new site belongs to the design's owner, even when
// another editor publishes it.
Result<Source> publishDesign(const Call& call, std::string_view designId) {
    if (!canonicalUuid(designId)) return Source{.ownerId = call.user.id};
    const Access access = TRY(accessFor(call, designId));
    if (!canEdit(access.role)) return errMayNotPublish;
    return Source{access.design.id, access.design.ownerId};
}

// Reads the key and then the document. If the document is gone, the key is read again: a changed
// key is tried, while the same key twice means that the document is really missing, and that error
// is returned.
Result<bool> designIsCode(const Call& call, const std::string& designId) {
    // A save or a compaction may replace the document between the two reads.
    for (std::string missingKey;;) {
        const auto key = TRY(call.db.one<std::string>("SELECT document_key FROM designs WHERE id = $1", designId));
        const auto document = call.server.store.get(call.ctx, key);
        if (document) return TRY(json::decode<StoredKind>(document->bytes)).docType == "code";
        if (!document.failedWith(storage::errNotFound) || key == missingKey) return document.error();
        missingKey = key;
    }
}

Result<> checkPages(const PublishRequest& request) {
    if (trim(request.html).empty()) return errInvalid("Static HTML content cannot be empty.");
    if (request.pages.size() > maxFurtherPages) {
        return errInvalid(fmt::format("A website can have up to {} pages besides the home page.", maxFurtherPages));
    }
    // Holds views into `request.pages`, which outlives the set.
    std::set<std::string_view> seen;
    for (const PageUpload& page : request.pages) {
        // Page addresses are checked but not cleaned, so "About" is refused rather than turned
        // into "about". The insert also catches duplicates: for a second "about" it reports that
        // nothing was added.
        if (!isPageSlug(page.slug) || !seen.insert(page.slug).second || trim(page.html).empty()) {
            return errInvalid(
                "Each page needs a different address of lowercase letters, numbers and hyphens, and some content.");
        }
    }
    return {};
}

/// Empty when no picture was sent.
Result<std::string> decodePreview(std::string_view encoded) {
    if (encoded.empty()) return std::string();
    auto picture = decodeBase64(encoded);
    // Looks at the first bytes for the JPEG signature, since the picture is later served as
    // `image/jpeg` whatever was sent.
    if (!picture || picture->size() > maxPreviewSize || !picture->starts_with("\xFF\xD8\xFF")) {
        return errInvalid("The social preview image must be a JPEG of 2 MB or less.");
    }
    return picture;
}

// Code runs in a sandbox under a policy of its own when served, so the answer is stored with the
// version. Asking for code spares the lookup of the design's document.
Result<bool> needsSandbox(const Call& call, const PublishRequest& request, const Source& source) {
    const bool isCode = request.code || (source.designId && TRY(designIsCode(call, *source.designId)));
    // The trimmed text is counted because `storePages` saves it trimmed. The limit is in
    // characters, so text outside ASCII may take more bytes than that.
    if (isCode && (!request.pages.empty() || countCharacters(trim(request.html)) > maxCodeCharacters)) {
        return errInvalid("A code page is one page of up to 200,000 characters.");
    }
    return isCode;
}

// A title of nothing but spaces is trimmed to nothing and gets the default name.
std::string siteTitle(std::string_view typed) {
    const std::string_view title = cutCharacters(trim(typed), maxTitleCharacters);
    return title.empty() ? "Untitled Website" : storableText(title);
}

// The home page is stored under the empty name and the picture under `previewName`. Neither is
// entered in `content.pages`, so that list holds the further pages alone.
Result<> storePages(SiteChange& change, const PublishRequest& request, std::string_view preview, SiteContent& content) {
    TRY(change.store(content.prefix, "", trim(request.html)).wrap("failed to save static website to object storage"));
    if (!preview.empty()) {
        TRY(change.store(content.prefix, previewName, preview).wrap("failed to save the social preview image"));
    }
    for (const PageUpload& page : request.pages) {
        TRY(change.store(content.prefix, page.slug, page.html).wrap("failed to save website page to object storage"));
        // `loadSitePage` refuses a page that this list lacks, even if its file is in storage.
        content.pages.push_back(page.slug);
    }
    return {};
}

/// Locks the site's row, making it if need be, and ties it to the source. False when the address is another's.
Result<bool> claimAddress(const Call& call, const db::Transaction& tx, SiteChange& change, const std::string& slug,
                          const Source& source, const std::string& title) {
    const auto site = TRY(loadSite(tx, slug, RowLock::untilCommit));
    // A row that does not exist cannot be locked, so two publishers may both get here for one new
    // address. The unique slug decides: the later insert adds 0 rows, and its caller hears that
    // the address is taken.
    if (!site) {
        return TRY(tx.exec("INSERT INTO published_sites(slug, owner_id, design_id, title) VALUES ($1, $2, $3, $4) "
                           "ON CONFLICT (slug) DO NOTHING",
                           slug, source.ownerId, source.designId, title)) > 0;
    }
    // Asked again under the lock, because the site may have changed hands since `publish` first
    // looked.
    if (!site->publishableBy(call.user.id, source.designId)) return false;
    TRY(tx.exec("UPDATE published_sites SET design_id = $2 WHERE slug = $1", slug, source.designId));
    // An existing site without a live version is in the legacy layout. Its content is handed over
    // here, before the commit makes another version live. A site inserted above has returned
    // already and has no such content.
    if (!site->liveVersion) TRY(change.keepLegacySite(tx, *site));
    return true;
}

/// A design's domains follow it to `slug`. Of several rows for one domain, the verified one stays.
Result<> moveDomains(const db::Transaction& tx, const std::string& designId, const std::string& slug) {
    // Relies on `claimAddress` having tied `slug` to the design, so that its rows are ranked too.
    // False sorts before true, so a verified row gets place 1: with a domain verified at the old
    // address and unverified at the new one, the new row is deleted and the old one moves.
    TRY(
        tx.exec("DELETE FROM site_domains d USING ("
                "  SELECT domain, slug, row_number() OVER ("
                "    PARTITION BY domain ORDER BY verified_at IS NULL, slug = $2, created_at) AS place "
                "  FROM site_domains JOIN published_sites USING (slug) WHERE design_id = $1) ranked "
                "WHERE ranked.place > 1 AND d.domain = ranked.domain AND d.slug = ranked.slug",
                designId, slug));
    // Must follow the delete. Otherwise two sites' rows for one domain would both end up at
    // `slug`.
    TRY(
        tx.exec("UPDATE site_domains SET slug = $2 "
                "WHERE slug IN (SELECT slug FROM published_sites WHERE design_id = $1 AND slug <> $2)",
                designId, slug));
    return {};
}

// Returned as an ordinary result with a code, not as a failed call. In `publish` it can come
// before or after the uploads.
json::Object addressTaken(std::string_view slug) {
    return errorResult(
        "ADDRESS_TAKEN",
        fmt::format("The address '{}' is already used by another website. Choose a different one.", slug));
}

// The time is the server's own clock at the answer, not the value stored in the row.
json::Object nowLive(const Server& server, const std::string& slug, int64_t version) {
    return resultOf({{"slug", slug},
                     {"url", siteURL(server.cfg, slug)},
                     {"version", version},
                     {"publishedAt", wholeSeconds(server.clock.now())}});
}

Result<json::Value> publish(Call& call, const PublishRequest& request) {
    const std::string slug = sanitizeWebsiteSlug(request.slug);
    if (!isValidWebsiteSlug(slug)) {
        return errInvalid("The website address must be 2 to 60 lowercase letters, numbers, and hyphens.");
    }
    TRY(checkPages(request));
    const std::string preview = TRY(decodePreview(request.previewImage));
    const Source source = TRY(publishDesign(call, request.designId));
    const bool sandboxed = TRY(needsSandbox(call, request, source));
    // Spares the uploads; the test that counts is made under the lock.
    const auto existing = TRY(loadSite(call.db, slug));
    if (existing && !existing->publishableBy(call.user.id, source.designId)) return addressTaken(slug);

    // The fresh prefix keeps these uploads apart from the content that visitors are being served
    // meanwhile.
    NewVersion version{.authorId = call.user.id,
                       .title = siteTitle(request.title),
                       .content = {.prefix = newVersionPrefix(slug), .sandboxed = sandboxed}};
    // Declared before the transaction, so on every early return the transaction is destroyed first
    // and the change after it.
    SiteChange change(call, slug);
    // Uploads finish before the transaction begins, so slow storage does not keep the site's row
    // locked.
    TRY(storePages(change, request, preview, version.content));

    auto tx = TRY(call.db.begin());
    if (!TRY(claimAddress(call, tx, change, slug, source, version.title))) return addressTaken(slug);
    if (source.designId) TRY(moveDomains(tx, *source.designId, slug));
    return nowLive(call.server, slug, TRY(change.commit(tx, version)));
}

// Restoring version 5 does not make number 5 live again: it commits a further version with the
// same title and content and `restoredFrom` 5. The lock taken with the site covers the checks and
// the commit.
Result<json::Value> rollback(Call& call, const RollbackRequest& request) {
    SiteChange change(call, sanitizeWebsiteSlug(request.slug));
    auto tx = TRY(call.db.begin());
    const auto [site, role] = TRY(siteOfDesign(tx, call.user, request, RowLock::untilCommit));
    if (!canEdit(role)) return errMayNotPublish;
    if (site.liveVersion == request.version) return errInvalid("That version is already live.");
    // The first column fills the title and the other three the `SiteContent`, so their order
    // matters. `sandboxed` comes along, and restored code stays in its sandbox.
    const auto kept = TRY(tx.maybe<std::tuple<std::string, SiteContent>>(
        "SELECT title, content_prefix, pages, sandboxed FROM site_versions WHERE slug = $1 AND version = $2::bigint",
        site.slug, request.version));
    if (!kept) return errInvalid("That version is no longer kept.");

    const auto& [title, content] = *kept;
    const NewVersion version{
        .authorId = call.user.id, .title = title, .content = content, .restoredFrom = request.version};
    return nowLive(call.server, site.slug, TRY(change.commit(tx, version)));
}

// A design that is not found is answered like one that was never published; other errors are
// passed on. For a site taken offline the answer keeps its address but leaves `published` false.
Result<json::Value> getPublished(Call& call, const DesignRequest& request) {
    json::Object result = resultOf({{"published", false}, {"siteBase", call.server.cfg.publicUrl + sitePath("")}});
    const auto found = accessFor(call, request.designId);
    if (found.failedWith(errNotFound)) return result;
    const Access access = TRY(found);
    const auto site = TRY(latestSite(call.db, access.design.id));
    if (!site) return result;

    result.insert({{"slug", site->slug}, {"canPublish", canEdit(access.role)}});
    if (site->offline) return result;
    result["published"] = true;
    result.insert({{"url", siteURL(call.server.cfg, site->slug)},
                   {"title", site->title},
                   {"publishedAt", wholeSeconds(site->publishedAt)},
                   {"liveVersion", site->liveVersion},
                   {"hasPassword", site->hasPassword}});
    return result;
}

Result<json::Value> checkSlug(Call& call, const SiteRequest& request) {
    const std::string slug = sanitizeWebsiteSlug(request.slug);
    if (!isValidWebsiteSlug(slug))
        return resultOf({{"available", false}, {"slug", slug}, {"reason", "invalid_format"}});
    const auto site = TRY(loadSite(call.db, slug));
    if (!site) return resultOf({{"available", true}, {"slug", slug}});

    // A refusal means only that the design gives the caller no claim, so ownership of the site
    // alone decides. Any other error ends the check.
    const auto source = publishDesign(call, request.designId);
    if (!source && !source.error().isRefusal()) return source.error();
    // An address in use still counts as available to those who may publish over it, so `isOwner`
    // is also true for an editor of the site's design.
    const bool available = site->publishableBy(call.user.id, source ? source->designId : std::nullopt);
    return resultOf({{"available", available}, {"slug", slug}, {"isOwner", available}});
}

Result<json::Value> listVersions(Call& call, const SiteRequest& request) {
    const auto [site, role] = TRY(siteOfDesign(call.db, call.user, request));
    // The home page is not in `pages`, hence the 1 added: a site with two further pages counts 3.
    // `IS NOT DISTINCT FROM` yields false, not null, while no version is live, and a version whose
    // author is gone keeps its row with an empty name.
    const auto versions = TRY(call.db.all<ListedVersion>(
        "SELECT v.version, v.title, cardinality(v.pages) + 1, date_trunc('second', v.created_at), "
        "coalesce(u.name, ''), v.restored_from, v.version IS NOT DISTINCT FROM $2 "
        "FROM site_versions v LEFT JOIN users u ON u.id = v.author_id WHERE v.slug = $1 ORDER BY v.version DESC",
        site.slug, site.liveVersion));
    return resultOf({{"versions", versions}, {"kept", siteVersionsKept}, {"canPublish", canEdit(role)}});
}

}  // namespace

void registerWebsites(Server& server) {
    handle(server, "Website.publish", publish);
    handle(server, "Website.getPublished", getPublished);
    handle(server, "Website.checkSlug", checkSlug);
    handle(server, "Website.listVersions", listVersions);
    handle(server, "Website.rollback", rollback);
}

}  // namespace orvane::app
