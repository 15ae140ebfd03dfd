#pragma once

#include <string>
#include <string_view>

#include "app/sites/handlers.h"

namespace orvane::app {

/// The name of the cookie that opens a protected site.
std::string siteAccessCookie(std::string_view slug);

/// Where a visitor stands before a site.
struct Visit {
    std::string slug;
    std::string cookie;  ///< The value of `siteAccessCookie`.
    std::string root;    ///< The path of the site's home page, and of its cookie.
    std::string path;    ///< Decoded, at or below `root`: where the password form posts and leads back to.
};

enum class Gate {
    open,      ///< The site has no password, or does not exist.
    offline,   ///< It has one, but was offline and so did not ask: show nothing, even if it is back by now.
    unlocked,  ///< The visitor knows the password.
    answered,  ///< The response is complete.
};

/// Runs before every page. Shows the password page to a visitor who needs it, and takes its form.
Gate guardSite(const Server& server, SiteLimiters& limiters, http::Request& request, http::Response& response,
               const Visit& visit);

/// A decoded path as a link that cannot lead to another host: cleaned, encoded, with one leading slash.
std::string localLink(std::string_view path);

}  // namespace orvane::app
