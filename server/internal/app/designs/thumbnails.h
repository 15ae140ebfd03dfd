#pragma once

#include <string>
#include <string_view>

#include "app/core/rpc.h"

namespace orvane::app {

/// Stores a JPEG or PNG data URL as the design's thumbnail. The caller has checked the right to edit.
Result<> saveThumbnail(const Call& call, const std::string& designId, std::string_view dataUrl);

/// Where the thumbnail of one of the "designs" or "templates" is served. The address changes with its record,
/// which gets a new picture past the browser's cache.
std::string thumbnailPath(std::string_view collection, std::string_view id, Time updatedAt);

void registerThumbnails(Server& server);

}  // namespace orvane::app
