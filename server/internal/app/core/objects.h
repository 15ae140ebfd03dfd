#pragma once

#include <string_view>

#include "app/core/server.h"

namespace orvane::app {

/// The type of a stored picture: the one stored with it, or, where that says nothing, the one its bytes show.
/// Copies of the bucket made with common tools type each object by the extension of its key, and thumbnails'
/// keys have none. The view lives as long as `object`.
std::string_view pictureType(const storage::Object& object);

/// Answers with a small stored picture under `pictureType`, which the browser may keep privately for five
/// minutes; 404 when it is missing and 502 when the store fails. The caller has checked the right to it.
void serveObject(const Server& server, const http::Request& request, http::Response& response, std::string_view key);

}  // namespace orvane::app
