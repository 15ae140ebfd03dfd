#include <vips/vips.h>

#include <algorithm>
#include <bit>
#include <mutex>

#include "base/handle.h"
#include "base/slots.h"
#include "imaging/picture.h"

namespace orvane::imaging {
namespace {

constexpr int maxWidth = 480;
constexpr int64_t maxPixels = 100'000'000;
constexpr int jpegQuality = 82;
/// An interlaced PNG, a progressive JPEG or a GIF is held whole while it is decoded: up to 800 MB.
constexpr size_t decodingSlots = 2;

constexpr ErrorKind errUnreadable{"This image could not be read.", "UNSUPPORTED"};
constexpr ErrorKind errTooManyPixels{"This image has too many pixels.", "TOO_LARGE"};

using Image = Handle<VipsImage, g_object_unref>;

void startLibrary() {
    static std::once_flag started;
    std::call_once(started, [] {
        INVARIANT(VIPS_INIT("orvane") == 0);
        vips_cache_set_max(0);  // Cached operations would keep pointers into buffers that are gone.
        vips_concurrency_set(std::min(vips_concurrency_get(), 4));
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
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return open(vips_pngload_buffer);
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return open(vips_gifload_buffer);
    if (bytes.starts_with("\xff\xd8")) {
        return open(vips_jpegload_buffer, "shrink", static_cast<int>(std::bit_floor(std::min<unsigned>(shrink, 8))));
    }
    if (bytes.size() > 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
        return open(vips_webpload_buffer, "scale", 1.0 / shrink);
    }
    return errUnreadable;
}

Size sizeOf(const Image& image) { return {vips_image_get_width(image.get()), vips_image_get_height(image.get())}; }

Result<Image> shrinkOntoWhite(Image image, Size target) {
    const auto apply = [&image](auto operation, auto... arguments) -> Result<> {
        image = TRY(produce([&](VipsImage** out) { return operation(image.get(), out, arguments..., nullptr); }));
        return {};
    };
    TRY(apply(vips_colourspace, VIPS_INTERPRETATION_sRGB));
    if (vips_image_hasalpha(image.get()) != 0) {
        VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
        const ScopeExit release([white] { vips_area_unref(VIPS_AREA(white)); });
        TRY(apply(vips_flatten, "background", white));
    }
    if (const Size size = sizeOf(image); size != target) {
        TRY(apply(vips_resize, static_cast<double>(target.width) / size.width, "vscale",
                  static_cast<double>(target.height) / size.height, "kernel", VIPS_KERNEL_CUBIC));
    }
    // Pixels are decoded only now, so this is where a damaged picture shows.
    return produce([&](VipsImage** out) { return (*out = vips_image_copy_memory(image.get())) != nullptr ? 0 : -1; });
}

}  // namespace

Result<Size> measure(std::string_view bytes) { return sizeOf(TRY(load(bytes, 1))); }

Result<Thumbnail> thumbnailJPEG(const Context& ctx, std::string_view bytes) {
    const Size original = TRY(measure(bytes));
    if (int64_t{original.width} * original.height > maxPixels) return errTooManyPixels;
    Size target = original;
    if (original.width > maxWidth) {
        target = {maxWidth, std::max(1, static_cast<int>(int64_t{original.height} * maxWidth / original.width))};
    }

    static Slots slots(decodingSlots);
    const Slots::Slot slot = TRY(slots.acquire(ctx));
    // The decoder's shrinking is crude, so the last factor of two is left to the resampling.
    const int shrink = std::max(1, std::min(original.width / target.width, original.height / target.height) / 2);
    const Image small = TRY(shrinkOntoWhite(TRY(load(bytes, shrink)), target));

    void* buffer = nullptr;
    size_t size = 0;
    if (vips_jpegsave_buffer(small.get(), &buffer, &size, "Q", jpegQuality, "strip", TRUE, nullptr) != 0) {
        vips_error_clear();
        return Error("could not encode the thumbnail");
    }
    const Handle<void, g_free> jpeg(buffer);
    return Thumbnail{original, std::string(static_cast<const char*>(buffer), size)};
}

}  // namespace orvane::imaging
