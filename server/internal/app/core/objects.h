#pragma once

#include <string_view>

#include "app/core/server.h"

namespace orvane::app {

/// Answers with a small stored object under its stored content type, which the browser may keep privately
/// for five minutes; 404 when it is missing and 502 when the store fails. The caller has checked the right to it.
void serveObject(const Server& server, const http::Request& request, http::Response& response, std::string_view key);

}  // namespace orvane::app
