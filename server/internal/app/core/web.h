#pragma once

#include <string_view>

#include "app/core/server.h"

namespace orvane::app {

/// Answers with an HTML file, read now, in which "__SITE_URL__" becomes `baseUrl`; 404 when it is missing.
void servePage(http::Response& response, std::string_view file, std::string_view baseUrl);

/// Adds the routes of the product's pages and assets, when `WEB_DIR` names their folder.
void mountWeb(Server& server);

}  // namespace orvane::app
