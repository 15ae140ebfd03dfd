#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/sites/site_access.h"

/// What serving a site under "/site/" and on a custom domain have in common.
namespace orvane::app {

inline constexpr std::string_view siteStorageFailure = "Failed to load website content from storage";

struct SitePage : storage::Object {
    bool sandboxed = false;
};

/// Whether `name` is empty (the home page), the preview picture's name or a possible address of a page.
bool namesSitePage(std::string_view name);

/// A page or the picture of what is live. An offline or missing site, and a missing page, are `storage::errNotFound`.
Result<SitePage> loadSitePage(const Context& ctx, const Server& server, std::string_view slug, std::string_view name,
                              Gate gate);

/// Fills a page's first placeholder with the address of the preview picture below `baseUrl`.
void fillPreviewURL(std::string& html, std::string_view baseUrl);

/// Where a path under "/site/" of the editor's host leads on its site's own host, with the query; none for any
/// other path, or one that names no site. `SITES_DOMAIN` must be set.
std::optional<std::string> linkOnSiteHost(const config::Config& cfg, const http::Request& request);

/// The path, on a site's own host, of the page that a path below the site's old root (`sitePath`) was served:
/// the page that a last segment names, or the home page for any deeper path, as the old routes answered.
std::string movedPagePath(std::string_view below);

/// Sends an old link to where it leads now for a day, so that browsers ask again once the sites have moved back.
void redirectOldLink(http::Response& response, const std::string& link);

/// Answers with the page, replacing the response's policy when the page is sandboxed.
void sendSitePage(http::Response& response, SitePage page, Gate gate);

}  // namespace orvane::app
