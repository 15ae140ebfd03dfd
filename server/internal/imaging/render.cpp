#include <vips/vips.h>

#include <algorithm>
#include <bit>
#include <mutex>

#include "base/handle.h"
#include "base/slots.h"
#include "imaging/picture.h"

namespace orvane::imaging {
namespace {

constexpr int64_t maxPixels = 100'000'000;
/// Resampling holds many whole lines at once: a picture of 10,000,000 by 10 pixels would take 2 GB.
constexpr int maxWidth = 1'000'000;
constexpr int maxJpegSide = 65'500;
constexpr int thumbnailWidth = 480;
constexpr int thumbnailQuality = 82;

constexpr ErrorKind errUnreadable{"This image could not be read.", "UNSUPPORTED"};
constexpr ErrorKind errTooManyPixels{"This image has too many pixels.", "TOO_LARGE"};

using Image = Handle<VipsImage, g_object_unref>;

void startLibrary() {
    static std::once_flag started;
    std::call_once(started, [] {
        INVARIANT(VIPS_INIT("orvane") == 0);
        vips_cache_set_max(0);  // Cached operations would keep pointers into buffers that are gone.
        // With more threads the library now and then misses a decoder's error, and a damaged picture passes.
        // Decoding is serial anyway.
        vips_concurrency_set(1);
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, [](const char*, GLogLevelFlags, const char*, void*) {}, nullptr);
    });
}

/// Runs an operation that puts a new image in its argument.
template <class Operation>
Result<Image> produce(Operation operation) {
    VipsImage* output = nullptr;
    if (operation(&output) == 0) return Image(output);
    vips_error_clear();
    return errUnreadable;
}

/// Opens the picture for one pass from top to bottom, shrunk by up to `shrink` where its decoder can do
/// that. The loader is chosen here, by signature, so that no other of the library's ever sees outside bytes.
Result<Image> load(std::string_view bytes, int shrink) {
    startLibrary();
    void* data = const_cast<char*>(bytes.data());
    const auto open = [&](auto loader, auto... options) {
        return produce([&](VipsImage** out) {
            return loader(data, bytes.size(), out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR,
                          options..., nullptr);
        });
    };
    const std::string_view type = detectMediaType(bytes);
    if (type == "image/png") return open(vips_pngload_buffer);
    if (type == "image/gif") return open(vips_gifload_buffer);
    if (type == "image/webp") return open(vips_webpload_buffer, "scale", 1.0 / shrink);
    if (type != "image/jpeg") return errUnreadable;
    return open(vips_jpegload_buffer, "shrink", static_cast<int>(std::bit_floor(std::min<unsigned>(shrink, 8))));
}

Size sizeOf(const Image& image) { return {vips_image_get_width(image.get()), vips_image_get_height(image.get())}; }

/// An interlaced PNG, a progressive JPEG or a GIF is held whole while it is decoded, at up to 8 bytes a pixel.
/// With one slot for huge pictures and three for the others that is at most 800 + 3 × 200 MB, and everyday
/// pictures never queue behind a huge one.
Slots& decodingSlots(Size size) {
    constexpr int64_t hugePixels = 25'000'000;
    constexpr int hugeWidth = 20'000;
    static Slots huge(1);
    static Slots everyday(3);
    return size.pixels() > hugePixels || size.width > hugeWidth ? huge : everyday;
}

/// Where `region` of a picture lies after its decoder has shrunk it.
Region afterShrinking(const Region& region, Size original, Size shrunk) {
    const auto across = [&](int length) { return static_cast<int>(int64_t{length} * shrunk.width / original.width); };
    const auto down = [&](int length) { return static_cast<int>(int64_t{length} * shrunk.height / original.height); };
    return {across(region.left),
            down(region.top),
            {std::max(1, across(region.size.width)), std::max(1, down(region.size.height))}};
}

Result<Image> render(std::string_view bytes, Size original, const Rendering& rendering) {
    const Size target = rendering.size;
    const Size source = rendering.region.size;
    // The decoder's shrinking is crude, so the last factor of two is left to the resampling.
    Image image =
        TRY(load(bytes, std::max(1, std::min(source.width / target.width, source.height / target.height) / 2)));
    const auto apply = [&image](auto operation, auto... arguments) -> Result<> {
        image = TRY(produce([&](VipsImage** out) { return operation(image.get(), out, arguments..., nullptr); }));
        return {};
    };

    const auto [left, top, size] = afterShrinking(rendering.region, original, sizeOf(image));
    if (size != sizeOf(image)) TRY(apply(vips_crop, left, top, size.width, size.height));
    TRY(apply(vips_colourspace, VIPS_INTERPRETATION_sRGB));
    if (vips_image_hasalpha(image.get()) != 0) {
        VipsArrayDouble* backdrop = vips_array_double_newv(1, rendering.backdrop == Backdrop::white ? 255.0 : 0.0);
        const ScopeExit release([backdrop] { vips_area_unref(VIPS_AREA(backdrop)); });
        TRY(apply(vips_flatten, "background", backdrop));
    }
    if (size != target) {
        TRY(apply(vips_resize, static_cast<double>(target.width) / size.width, "vscale",
                  static_cast<double>(target.height) / size.height, "kernel", VIPS_KERNEL_CUBIC));
    }
    // Pixels are decoded only now, so this is where a damaged picture shows.
    return produce([&](VipsImage** out) { return (*out = vips_image_copy_memory(image.get())) != nullptr ? 0 : -1; });
}

}  // namespace

Result<Size> measure(std::string_view bytes) {
    const auto takes = [](Size size) {
        return size.width > 0 && size.height > 0 && size.pixels() <= maxPixels && size.width <= maxWidth;
    };
    // The decoders refuse a size of 0, or one beyond their own limits, as if the picture were damaged. Its
    // header's own numbers say what is wrong with it.
    if (const auto declared = declaredSize(bytes); declared && !takes(*declared)) return errTooManyPixels;
    const Size size = sizeOf(TRY(load(bytes, 1)));
    if (!takes(size)) return errTooManyPixels;
    return size;
}

Result<std::string> renderJPEG(const Context& ctx, std::string_view bytes, const Rendering& rendering) {
    const Size original = TRY(measure(bytes));
    if (rendering.size.height > maxJpegSide) return errTooManyPixels;
    const Slots::Slot slot = TRY(decodingSlots(original).acquire(ctx));
    const Image image = TRY(render(bytes, original, rendering));

    void* buffer = nullptr;
    size_t size = 0;
    if (vips_jpegsave_buffer(image.get(), &buffer, &size, "Q", rendering.quality, "strip", TRUE, nullptr) != 0) {
        vips_error_clear();
        return Error("could not encode the picture");
    }
    const Handle<void, g_free> jpeg(buffer);
    return std::string(static_cast<const char*>(buffer), size);
}

Result<Thumbnail> thumbnailJPEG(const Context& ctx, std::string_view bytes) {
    const Size original = TRY(measure(bytes));
    const Rendering rendering{
        {.size = original}, original.narrowedTo(thumbnailWidth), Backdrop::white, thumbnailQuality};
    return Thumbnail{original, TRY(renderJPEG(ctx, bytes, rendering))};
}

}  // namespace orvane::imaging
