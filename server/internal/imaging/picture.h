#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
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

    int64_t pixels() const { return int64_t{width} * height; }
    /// In proportion, and no wider than `limit`.
    Size narrowedTo(int limit) const;
    bool operator==(const Size&) const = default;
};

struct Region {
    int left = 0;
    int top = 0;
    Size size;
};

/// What shows through transparent parts.
enum class Backdrop { black, white };

struct Rendering {
    Region region;  ///< Inside the picture.
    Size size;      ///< What the region is scaled to.
    Backdrop backdrop = Backdrop::white;
    int quality = 0;
};

struct Thumbnail {
    Size original;
    std::string jpeg;
};

/// Reads "data:image/…;base64,…" of one of the `allowedTypes` and at most `maxBytes`.
Result<Picture> decodeDataURL(std::string_view url, size_t maxBytes,
                              std::initializer_list<std::string_view> allowedTypes);

std::string encodeDataURL(std::string_view mediaType, std::string_view bytes);

/// By the signature of PNG, JPEG, GIF or WebP; "application/octet-stream" for anything else.
std::string_view detectMediaType(std::string_view bytes);

/// The width and height written in the header of a PNG, JPEG, GIF or WebP picture, as they stand: 0, or more
/// than a decoder would take, included. None when the header is not there to read.
std::optional<Size> declaredSize(std::string_view bytes);

/// The size that the header of a PNG, JPEG, GIF or WebP picture announces. No pixel is decoded. A size with
/// no pixels, or over 100 megapixels, is refused as "TOO_LARGE", even where the decoder could not read it.
Result<Size> measure(std::string_view bytes);

/// Part of a picture of at most 100 megapixels, as a JPEG. Waits for one of a few slots, so hold no database
/// connection.
Result<std::string> renderJPEG(const Context& ctx, std::string_view bytes, const Rendering& rendering);

/// `renderJPEG` of the whole picture, on white and at most 480 pixels wide.
Result<Thumbnail> thumbnailJPEG(const Context& ctx, std::string_view bytes);

/// From the view box or the width and height, found without parsing; 512 by 512 when there is neither.
Size svgPixelSize(std::string_view svg);

}  // namespace orvane::imaging
