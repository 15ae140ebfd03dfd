#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/server.h"

/// Where a site's pages lie in the store.
///
/// A version's objects are written under a fresh prefix before any row names it, and never change. A rollback
/// shares the prefix of the version that it restores. Sites from before there were versions (the legacy layout)
/// lie directly under their address, in the same shape, with a list of their pages beside them.
namespace orvane::app {

inline constexpr std::string_view previewName = "preview.jpg";
inline constexpr std::string_view htmlType = "text/html; charset=utf-8";

struct SiteContent {
    std::string prefix;              ///< Ends in "/".
    std::vector<std::string> pages;  ///< Without the home page.
    bool sandboxed = false;
};
BOOST_DESCRIBE_STRUCT(SiteContent, (), (prefix, pages, sandboxed))

std::string newVersionPrefix(std::string_view slug);
std::string legacyPrefix(std::string_view slug);
std::string siteManifestKey(std::string_view slug);

/// `name` is empty for the home page, a page's address, or `previewName`.
std::string versionKey(std::string_view prefix, std::string_view name);
/// Of the home page, then of the other pages in order.
std::vector<std::string> versionKeys(const SiteContent& content);

/// What a site in the legacy layout lists; no further pages when its list is missing or malformed.
Result<SiteContent> legacyContent(const Context& ctx, const Server& server, std::string_view slug);

/// What an address serves now. With neither, it serves the legacy layout.
struct LiveContent {
    bool offline = false;
    std::optional<SiteContent> version;
};
Result<LiveContent> liveContent(const db::Execer& db, std::string_view slug);

/// None for a missing object.
Result<std::optional<std::string>> readIfStored(const Context& ctx, const Server& server, std::string_view key);

/// Goes on when the client has left. A failure is only logged: an orphan is harmless.
void removeKeys(const Server& server, const std::vector<std::string>& keys);

}  // namespace orvane::app
