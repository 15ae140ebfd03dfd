#pragma once

#include <string>
#include <string_view>

#include "imaging/picture.h"

/// Both take PNG, JPEG, GIF and WebP pictures of up to 60 megapixels, and turn transparent parts black.
namespace orvane::photos {

struct Jpeg {
    std::string bytes;
    imaging::Size size;

    std::string dataUrl() const { return imaging::encodeDataURL("image/jpeg", bytes); }
};

/// The whole picture, at most `maxWidth` wide.
Result<Jpeg> downscale(const Context& ctx, std::string_view picture, int maxWidth);

/// The largest centred part that has the shape of `frame`, at up to one and a half times the frame's size.
Result<Jpeg> fit(const Context& ctx, std::string_view picture, imaging::Size frame);

}  // namespace orvane::photos
