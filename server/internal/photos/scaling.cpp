/*
 * Checks a picture's measured size, chooses the region to keep and the size to draw, and has one
 * renderer make the JPEG, so both entry points share their size check and their errors.
 */
#include "photos/scaling.h"

#include <algorithm>

namespace orvane::photos {
namespace {

using imaging::Size;

constexpr int64_t maxPixels = 60'000'000;
constexpr int maxFittedWidth = 1800;
constexpr int downscaleQuality = 85;
constexpr int fitQuality = 82;

Result<Size> checkedSize(std::string_view picture) {
    auto size = imaging::measure(picture);
    if (!size || size->pixels() > maxPixels) return Error("unreadable image");
    return size;
}

Result<Jpeg> render(const Context& ctx, std::string_view picture, imaging::Region region, Size size, int quality) {
    auto bytes = imaging::renderJPEG(ctx, picture, {region, size, imaging::Backdrop::black, quality});
    // The picture is a provider's, so its faults are not the person's to hear about.
    if (!bytes) return bytes.error().isRefusal() ? Error(bytes.error().message()) : bytes.error();
    return Jpeg{*std::move(bytes), size};
}

// Multiplies in 64 bits and rounds down, but never below 1, so a sliver keeps a side to draw: 100
// * 1 / 300 gives 1, not 0.
int proportion(int length, int numerator, int denominator) {
    return std::max(1, static_cast<int>(int64_t{length} * numerator / denominator));
}

}  // namespace

Result<Jpeg> downscale(const Context& ctx, std::string_view picture, int maxWidth) {
    const Size size = TRY(checkedSize(picture));
    return render(ctx, picture, {.size = size}, size.narrowedTo(maxWidth), downscaleQuality);
}

Result<Jpeg> fit(const Context& ctx, std::string_view picture, Size frame) {
    const Size whole = TRY(checkedSize(picture));
    // Cross-multiplied, so that no rounding decides. A 4000x3000 picture is wider than a 400x400
    // frame: its part is 3000x3000, starting 500 from the left.
    const bool isWider = int64_t{whole.height} * frame.width < int64_t{whole.width} * frame.height;
    const Size part = isWider ? Size{proportion(whole.height, frame.width, frame.height), whole.height}
                              : Size{whole.width, proportion(whole.width, frame.height, frame.width)};
    const imaging::Region region{(whole.width - part.width) / 2, (whole.height - part.height) / 2, part};
    // The part's own width is a bound, so it is never drawn wider than it is. In that example:
    // min(600, 1800, 3000) = 600.
    const int width = std::min({frame.width * 3 / 2, maxFittedWidth, part.width});
    return render(ctx, picture, region, {width, proportion(frame.height, width, frame.width)}, fitQuality);
}

}  // namespace orvane::photos
