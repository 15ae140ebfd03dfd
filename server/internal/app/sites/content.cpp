/*
 * Builds the store keys of a site's pages and finds out which content an address serves.
 * liveContent asks the database first; when it reports neither a version nor offline,
 * legacyContent supplies the older layout from the manifest in the store.
 */
#include "app/sites/content.h"

#include <fmt/core.h>

#include "app/sites/site.h"
#include "base/log.h"
#include "base/uuid.h"

namespace orvane::app {

std::string legacyPrefix(std::string_view slug) { return fmt::format("websites/{}/", slug); }

// For "shop" this is "websites/shop/v/", a new UUID and a slash, so two versions never share a
// prefix by being created alike.
std::string newVersionPrefix(std::string_view slug) { return fmt::format("{}v/{}/", legacyPrefix(slug), newUuid()); }

std::string siteManifestKey(std::string_view slug) { return legacyPrefix(slug) + "pages.json"; }

std::string versionKey(std::string_view prefix, std::string_view name) {
    // Under a prefix, "" gives "index.html", "about" gives "pages/about.html", and previewName
    // stays directly below it.
    if (name.empty()) return fmt::format("{}index.html", prefix);
    if (name == previewName) return fmt::format("{}{}", prefix, name);
    return fmt::format("{}pages/{}.html", prefix, name);
}

// Leaves out the preview image, which is no page.
std::vector<std::string> versionKeys(const SiteContent& content) {
    std::vector<std::string> keys{versionKey(content.prefix, "")};
    for (const std::string& page : content.pages) keys.push_back(versionKey(content.prefix, page));
    return keys;
}

Result<SiteContent> legacyContent(const Context& ctx, const Server& server, std::string_view slug) {
    const auto manifest = TRY(readIfStored(ctx, server, siteManifestKey(slug)));
    auto pages = json::decode<std::vector<std::string>>(manifest.value_or("[]")).value_or(std::vector<std::string>());
    // Page names become parts of keys, so entries that are not valid page slugs are dropped.
    std::erase_if(pages, [](const std::string& page) { return !isPageSlug(page); });
    return SiteContent{.prefix = legacyPrefix(slug), .pages = std::move(pages)};
}

Result<LiveContent> liveContent(const db::Execer& db, std::string_view slug) {
    // The LEFT JOIN keeps sites without a live version; their prefix comes back empty.
    const auto row = TRY(db.maybe<std::tuple<bool, SiteContent>>(
        "SELECT s.unpublished_at IS NOT NULL, coalesce(v.content_prefix, ''), coalesce(v.pages, '{}'), "
        "coalesce(v.sandboxed, false) FROM published_sites s "
        "LEFT JOIN site_versions v ON v.slug = s.slug AND v.version = s.live_version WHERE s.slug = $1",
        slug));
    if (!row) return LiveContent();
    const auto& [offline, version] = *row;
    if (offline || version.prefix.empty()) return LiveContent{.offline = offline};
    return LiveContent{.version = version};
}

Result<std::optional<std::string>> readIfStored(const Context& ctx, const Server& server, std::string_view key) {
    auto object = server.store.get(ctx, key);
    // Only a missing object counts as none; other failures go to the caller.
    if (object.failedWith(storage::errNotFound)) return std::optional<std::string>();
    return std::optional(TRY(std::move(object)).bytes);
}

void removeKeys(const Server& server, const std::vector<std::string>& keys) {
    if (const auto removed = server.store.remove(Context::detached(1min), keys); !removed) {
        log::warn("removing website files", {{"err", removed.error()}});
    }
}

}  // namespace orvane::app
