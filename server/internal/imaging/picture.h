#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/context.h"

/// Pictures from outside. Whatever is wrong with one is a refusal that a method can return unchanged.
/// Safe from any thread.
namespace orvane::imaging {

struct Picture {
    std::string mediaType;
    std::string bytes;
};

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct Thumbnail {
    Size original;
    std::string jpeg;
};

/// Reads "data:image/…;base64,…" of one of the `allowedTypes` and at most `maxBytes`.
Result<Picture> decodeDataURL(std::string_view url, size_t maxBytes,
                              std::initializer_list<std::string_view> allowedTypes);

/// The size that the header of a PNG, JPEG, GIF or WebP picture announces. No pixel is decoded.
Result<Size> measure(std::string_view bytes);

/// A JPEG on white, at most 480 pixels wide, of a picture of at most 100 megapixels. Waits for one of a few
/// slots, so hold no database connection.
Result<Thumbnail> thumbnailJPEG(const Context& ctx, std::string_view bytes);

/// From the view box or the width and height, found without parsing; 512 by 512 when there is neither.
Size svgPixelSize(std::string_view svg);

}  // namespace orvane::imaging
