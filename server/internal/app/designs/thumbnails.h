#pragma once

#include <string>
#include <string_view>

#include "app/core/rpc.h"
#include "imaging/picture.h"

namespace orvane::app {

/// Reads a thumbnail's data URL: a JPEG or PNG of 2 MiB at most, else a refusal that a method returns unchanged.
Result<imaging::Picture> decodeThumbnail(std::string_view dataUrl);

/// Stores the picture as the design's thumbnail. The caller has checked the right to edit.
Result<> storeThumbnail(const Call& call, const std::string& designId, const imaging::Picture& picture);

/// Where the thumbnail of one of the "designs" or "templates" is served. The address changes with its record,
/// which gets a new picture past the browser's cache.
std::string thumbnailPath(std::string_view collection, std::string_view id, Time updatedAt);

void registerThumbnails(Server& server);

}  // namespace orvane::app
