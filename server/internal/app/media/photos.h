#pragma once

#include <string>
#include <string_view>

#include "app/core/server.h"
#include "imaging/picture.h"

namespace orvane::app {

/// For a photo that does not exist and for one that the viewer may not see, so that nobody can tell them apart.
inline constexpr ErrorKind errPhotoNotFound{"This photo was removed or is no longer shared.", "NOT_FOUND"};

/// Adds a PNG, JPEG, GIF, WebP or SVG picture to the owner's library, unless it is there already, and gives its
/// id. A picture that cannot be read is a refusal. Hold no database connection.
Result<std::string> storePhoto(const Context& ctx, const Server& server, const std::string& ownerId,
                               std::string_view name, const imaging::Picture& picture);

std::string photoThumbnailPath(std::string_view photoId);

}  // namespace orvane::app
