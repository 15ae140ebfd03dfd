/*
 * Writes a site's pages to the object store and its version rows to the database, so that a
 * publish or rollback takes effect as a whole. Stored keys collect in `added_` and replaced ones
 * in `obsolete_`. `commit` comes last: success deletes the obsolete objects, while a plain failure
 * leaves the added ones to the destructor.
 */
#include "app/sites/versions.h"

namespace orvane::app {

Result<> SiteChange::store(std::string_view prefix, std::string_view name, std::string_view bytes) {
    // Noted first: a write that reports failure may still have happened.
    const std::string& key = added_.emplace_back(versionKey(prefix, name));
    return call_.server.store.put(call_.ctx, key, name == previewName ? "image/jpeg" : htmlType, bytes);
}

// Legacy keys are only noted as obsolete here. The old objects stay until `commit` succeeds, so a
// failed change leaves the legacy site as it was.
Result<std::optional<SiteContent>> SiteChange::snapshotLegacySite() {
    SiteContent copy{.prefix = newVersionPrefix(slug_)};
    const auto copyPage = [&](std::string_view page) -> Result<bool> {
        const std::string key = versionKey(legacyPrefix(slug_), page);
        const auto html = TRY(readIfStored(call_.ctx, call_.server, key));
        if (!html) return false;
        TRY(store(copy.prefix, page, *html));
        obsolete_.push_back(key);
        return true;
    };

    // The home page has the empty name. It goes first because without it there is nothing to keep,
    // and nothing has been stored or noted yet.
    if (!TRY(copyPage(""))) return std::optional<SiteContent>();
    const SiteContent legacy = TRY(legacyContent(call_.ctx, call_.server, slug_));
    obsolete_.push_back(siteManifestKey(slug_));
    for (const std::string& page : legacy.pages) {
        // A listed page that is not in the store is left out, so the version names only pages that
        // were copied.
        if (TRY(copyPage(page))) copy.pages.push_back(page);
    }
    return std::optional(std::move(copy));
}

// Must run before `commit` in the same transaction: the copy then takes the lower number, and the
// new version replaces it as the live one.
Result<> SiteChange::keepLegacySite(const db::Transaction& tx, const SiteRow& site) {
    const auto copy = TRY(snapshotLegacySite().wrap("failed to keep the previously published website"));
    if (!copy) return {};
    TRY(recordVersion(
        tx, {.authorId = site.ownerId, .title = site.title, .content = *copy, .createdAt = site.publishedAt}));
    return {};
}

// The number is the highest so far plus one, or 1 for the first. Two changes could read the same
// maximum without the lock on the site's row.
Result<int64_t> SiteChange::recordVersion(const db::Transaction& tx, const NewVersion& version) const {
    return tx.one<int64_t>(
        "WITH added AS ("
        "  INSERT INTO site_versions(slug, version, author_id, title, pages, content_prefix, sandboxed, "
        "    restored_from, created_at) "
        "  VALUES ($1, (SELECT coalesce(max(version), 0) + 1 FROM site_versions WHERE slug = $1), $2, $3, $4, $5, "
        "    $6, $7, coalesce($8, now())) RETURNING version) "
        "UPDATE published_sites SET live_version = added.version, title = $3, published_at = now(), "
        "  unpublished_at = NULL FROM added WHERE slug = $1 RETURNING live_version",
        slug_, version.authorId, version.title, version.content.pages, version.content.prefix,
        version.content.sandboxed, version.restoredFrom, version.createdAt);
}

// With 20 kept and 23 the newest, versions up to 3 go. Versions may share a prefix, so objects go
// only when no kept version uses theirs. The outer query still sees the deleted rows, as both
// parts read one snapshot; hence its own test on the version.
Result<> SiteChange::pruneVersions(const db::Transaction& tx, int64_t newest) {
    const auto unused = TRY(tx.all<SiteContent>(
        "WITH pruned AS (DELETE FROM site_versions WHERE slug = $1 AND version <= $2 RETURNING *) "
        "SELECT DISTINCT content_prefix, pages, sandboxed FROM pruned "
        "WHERE content_prefix NOT IN (SELECT content_prefix FROM site_versions WHERE slug = $1 AND version > $2)",
        slug_, newest - siteVersionsKept));
    for (const SiteContent& content : unused) {
        std::ranges::move(versionKeys(content), std::back_inserter(obsolete_));
        obsolete_.push_back(versionKey(content.prefix, previewName));
    }
    return {};
}

Result<int64_t> SiteChange::commit(db::Transaction& tx, const NewVersion& version) {
    const int64_t number = TRY(recordVersion(tx, version));
    TRY(pruneVersions(tx, number));
    const Result<> committed = tx.commit();
    // After an unknown outcome the rows may be live and need the added objects, so these stay. The
    // next line then returns the error before the obsolete ones are removed, as the old version
    // may be live instead.
    if (committed || committed.failedWith(db::errOutcomeUnknown)) added_.clear();
    TRY(committed);
    removeKeys(call_.server, obsolete_);
    return number;
}

}  // namespace orvane::app
