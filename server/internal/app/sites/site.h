#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/designs/access.h"

/// A site's address (its slug), its row, and who may change it.
namespace orvane::app {

/// Every address from outside passes through this. The outcome may still be too short.
std::string sanitizeWebsiteSlug(std::string_view text);
bool isValidWebsiteSlug(std::string_view slug);
/// Whether `text` can be the address of a page other than the home page.
bool isPageSlug(std::string_view text);

std::string sitePath(std::string_view slug);
/// Where visitors find the site: on its own host when `SITES_DOMAIN` is set, else under `sitePath` of the editor's.
std::string siteURL(const config::Config& cfg, std::string_view slug);
/// The site's own host name below `SITES_DOMAIN`, which must be set.
std::string siteHost(const config::Config& cfg, std::string_view slug);
/// What stands before `SITES_DOMAIN` in a lower-case host name without its port, which may name no site; none for a
/// host that is not below it.
std::optional<std::string> slugOfSiteHost(const config::Config& cfg, std::string_view host);

struct SiteRow {
    std::string slug;
    std::string ownerId;
    std::optional<std::string> designId;
    std::string title;
    std::optional<int64_t> liveVersion;  ///< None for a site in the legacy layout.
    Time publishedAt;
    bool hasPassword = false;
    bool offline = false;

    bool publishableBy(std::string_view userId, const std::optional<std::string>& fromDesignId) const {
        return ownerId == userId || (fromDesignId && fromDesignId == designId);
    }
};
BOOST_DESCRIBE_STRUCT(SiteRow, (), (slug, ownerId, designId, title, liveVersion, publishedAt, hasPassword, offline))

enum class RowLock { none, untilCommit };

Result<std::optional<SiteRow>> loadSite(const db::Execer& db, std::string_view slug, RowLock lock = RowLock::none);
/// The site that the design was last published at, online or not.
Result<std::optional<SiteRow>> latestSite(const db::Execer& db, std::string_view designId);

/// How most methods name their site.
struct SiteRequest {
    std::string designId, slug;
};
BOOST_DESCRIBE_STRUCT(SiteRequest, (), (designId, slug))

struct DesignSite {
    SiteRow site;
    Role role;
};

/// The site, for anybody who can see the design that it is published from.
Result<DesignSite> siteOfDesign(const db::Execer& db, const User& user, const SiteRequest& request,
                                RowLock lock = RowLock::none);
/// The site's clean address, for a caller who may edit that design.
Result<std::string> changeableSite(const Call& call, const SiteRequest& request);

}  // namespace orvane::app
