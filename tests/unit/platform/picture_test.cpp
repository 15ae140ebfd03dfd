#include "imaging/picture.h"

#include "support/results.h"

namespace orvane::imaging {
namespace {

TEST(DataUrl, IsCheckedBeforeItIsDecoded) {
    const auto outcome = [](std::string_view url) { return failureOf(decodeDataURL(url, 4, {"image/png"})); };
    EXPECT_EQ(outcome("data:image/png;base64,AAAAAA=="), "no error");
    EXPECT_EQ(outcome("data:image/png;base64,AAAAAAA="), "TOO_LARGE: This image is too large.");
    EXPECT_EQ(outcome("data:image/png;base64,AAAAAA="), "UNSUPPORTED: The image data is corrupt.");
    for (const auto* url : {"data:image/gif;base64,AAAA", "data:image/PNG;base64,AAAA", "image/png;base64,AAAA",
                            "data:image/png;base64,", "data:image/png;base64,AA\nAA"}) {
        EXPECT_EQ(outcome(url), "UNSUPPORTED: Use a PNG, JPEG, WebP, GIF or SVG image.") << url;
    }
}

TEST(Svg, SizeComesFromTheViewBoxOrTheAttributes) {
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
