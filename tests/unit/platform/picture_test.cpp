/*
 * Checks thumbnails, the decoding of data URLs and the size read from an SVG. The thumbnail tests
 * draw black pictures with libvips in several formats, run them through thumbnailJPEG and measure
 * the result. As a transparent picture has to come out white and an opaque one black, the mean
 * brightness is enough to tell whether the background was filled in.
 */
#include "imaging/picture.h"

#include <vips/vips.h>

#include "base/handle.h"
#include "support/results.h"

namespace orvane::imaging {
namespace {

using Image = Handle<VipsImage, g_object_unref>;

/// A black picture in the format that `suffix` names; with two or four bands it is transparent.
std::string blackPicture(Size size, int bands, const char* suffix) {
    INVARIANT(VIPS_INIT("test") == 0);
    VipsImage* made = nullptr;
    INVARIANT(vips_black(&made, size.width, size.height, "bands", bands, nullptr) == 0);
    // Takes ownership at once, because the next call reuses the pointer for its own result.
    const Image black(made);
    // Marks one or two bands as grey and three or four as colour, so that the second or fourth
    // band is taken for transparency.
    const auto colours = bands < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    INVARIANT(vips_copy(black.get(), &made, "interpretation", colours, nullptr) == 0);
    const Image picture(made);
    void* buffer = nullptr;
    size_t length = 0;
    INVARIANT(vips_image_write_to_buffer(picture.get(), suffix, &buffer, &length, nullptr) == 0);
    // The buffer belongs to GLib and is freed on return, after its bytes have been copied into the
    // string.
    const Handle<void, g_free> bytes(buffer);
    return {static_cast<const char*>(buffer), length};
}

double brightness(const std::string& jpeg) {
    const Image image(vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr));
    double mean = -1;
    INVARIANT(vips_avg(image.get(), &mean, nullptr) == 0);
    return mean;
}

TEST(Thumbnail, BoundsOnlyTheWidthAndPutsWhiteBehindEveryFormat) {
    struct Case {
        const char* suffix;
        int bands;
        Size original, thumbnail;
    };
    // A height is rounded down but never to nothing: 7 × 480 / 481 is 6.99 and gives 6, while 4000
    // by 1 would give 0.12 and keeps one row. A picture 300 wide is left as it is, however tall.
    const std::vector<Case> cases{
        {".png", 4, {1000, 500}, {480, 240}},  {".png", 2, {4000, 1}, {480, 1}}, {".png", 3, {300, 2000}, {300, 2000}},
        {".jpg", 3, {4001, 3003}, {480, 360}}, {".jpg", 1, {481, 7}, {480, 6}},  {".webp", 4, {2999, 1001}, {480, 160}},
        {".gif", 4, {999, 333}, {480, 160}},
    };
    for (const auto& [suffix, bands, original, size] : cases) {
        SCOPED_TRACE(testing::Message() << suffix << ' ' << original.width);
        const Thumbnail thumbnail = must(thumbnailJPEG({}, blackPicture(original, bands, suffix)));
        EXPECT_EQ(thumbnail.original, original);
        EXPECT_EQ(must(measure(thumbnail.jpeg)), size);
        // An even number of bands means transparency, hence white. The margin of 2 allows for
        // JPEG's losses.
        EXPECT_NEAR(brightness(thumbnail.jpeg), bands % 2 == 0 ? 255 : 0, 2);
    }
}

TEST(Thumbnail, RefusesWhatItCannotOrShouldNotDecode) {
    const std::string png = blackPicture({2000, 2000}, 3, ".png");
    // The last two are a PNG cut off near its header and one cut off halfway through. The latter
    // must fail too, not give a partly filled picture.
    for (const std::string& bytes :
         {std::string("<svg/>"), blackPicture({9, 9}, 3, ".tif"), png.substr(0, 20), png.substr(0, png.size() / 2)}) {
        EXPECT_EQ(failureOf(thumbnailJPEG({}, bytes)), "UNSUPPORTED: This image could not be read.") << bytes.size();
    }
    // That is 100,010,000 pixels. Plain black packs into a small file, so the size in bytes would
    // give no warning.
    EXPECT_EQ(failureOf(thumbnailJPEG({}, blackPicture({10'001, 10'000}, 1, ".png"))),
              "TOO_LARGE: This image has too many pixels.");
}

TEST(DataUrl, IsCheckedBeforeItIsDecoded) {
    const auto outcome = [](std::string_view url) { return failureOf(decodeDataURL(url, 4, {"image/png"})); };
    // With a limit of 4 bytes, eight characters with two of padding hold exactly 4, and with one
    // of padding 5. Seven characters are not a multiple of four, so they count as corrupt.
    EXPECT_EQ(outcome("data:image/png;base64,AAAAAA=="), "no error");
    EXPECT_EQ(outcome("data:image/png;base64,AAAAAAA="), "TOO_LARGE: This image is too large.");
    EXPECT_EQ(outcome("data:image/png;base64,AAAAAA="), "UNSUPPORTED: The image data is corrupt.");
    for (const auto* url : {"data:image/gif;base64,AAAA", "data:image/PNG;base64,AAAA", "image/png;base64,AAAA",
                            "data:image/png;base64,", "data:image/png;base64,AA\nAA"}) {
        EXPECT_EQ(outcome(url), "UNSUPPORTED: Use a PNG image.") << url;
    }
    // The refusal names what the caller takes, and nothing else.
    const auto refusalFor = [](std::initializer_list<std::string_view> types) {
        return failureOf(decodeDataURL("data:image/bmp;base64,AAAA", 4, types));
    };
    // The formats are listed in a fixed order, whatever order the caller gave them in.
    EXPECT_EQ(refusalFor({"image/jpeg", "image/png"}), "UNSUPPORTED: Use a PNG or JPEG image.");
    EXPECT_EQ(refusalFor({"image/svg+xml", "image/gif", "image/webp", "image/jpeg", "image/png"}),
              "UNSUPPORTED: Use a PNG, JPEG, WebP, GIF or SVG image.");
}

TEST(Svg, SizeComesFromTheViewBoxOrTheAttributes) {
    // A usable viewBox wins over the attributes; one with a zero side is ignored. Attributes are
    // rounded, so 50.5 gives 51, and capped at 100000. A height that is absent or unreadable takes
    // the width's value, stroke-width is not a width, and with nothing to go by the size is 512 by
    // 512.
    const std::vector<std::pair<std::string, Size>> cases{
        {R"(<svg width="1" viewBox="0, 0 800 600">)", {800, 600}},
        {R"(<svg viewBox="0 0 0 5" width="100.4" height='50.5'>)", {100, 51}},
        {R"(<svg stroke-width="2" width="12px">)", {12, 12}},
        {R"(<svg width="200000" height="1.2.3">)", {100000, 100000}},
        {"<svg \xff><path stroke-width='2'/>", {512, 512}},
    };
    for (const auto& [svg, size] : cases) EXPECT_EQ(svgPixelSize(svg), size) << svg;
}

}  // namespace
}  // namespace orvane::imaging
