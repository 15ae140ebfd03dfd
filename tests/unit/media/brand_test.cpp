/*
 * Feeds small pieces of HTML and CSS to the brand reader and checks what comes out: decoded
 * character references, name, description, logo addresses, colours and fonts. Most page tests go
 * through read(), which parses the markup as if it came from one fixed address; the CSS it gathers
 * is then handed to colorsIn and fontsIn. The last test sends repetitive markup down the same path
 * and bounds how its running time grows.
 */
#include "brand/page.h"
#include "brand/style.h"
#include "html/references.h"
#include "support/hostile.h"
#include "support/results.h"

namespace orvane::brand {
namespace {

using testing::ElementsAre;

// The address ends in a folder, so the forms of link resolve differently: x.png lands under /en/,
// /x.png and ../x.png at the root.
Page read(std::string_view html) { return readPage(html, must(Url::parse("https://acme.example/en/"))); }

TEST(References, AreDecodedWhateverSurroundsThem) {
    // A legacy name such as &copy needs no semicolon, yet stays as written before an equals sign,
    // so a query string survives. Numbers that are no character become U+FFFD and must not wrap:
    // the low 32 bits of &#x100000041; alone would give A.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"&lt;a href=\"x\"&gt; &eacute;&#233;&#xE9; &copy 2024 &check;", "<a href=\"x\"> ééé © 2024 ✓"},
        {"?a=1&copy=2&amp;b &nonsense; &", "?a=1&copy=2&b &nonsense; &"},
        {"&#0;&#xD800;&#4294967295;&#x100000041;&#0000000065;\xE9", "\uFFFD\uFFFD\uFFFD\uFFFDA\uFFFD"},
        {"\"><table><math><mi><![CDATA[x]]>&amp;", "\"><table><math><mi><![CDATA[x]]>&"},
    };
    for (const auto& [text, decoded] : cases) EXPECT_EQ(html::decodeReferences(text), decoded);
}

TEST(BrandPage, FindsTheNameAndDescription) {
    EXPECT_EQ(read("<TITLE lang=en> Acme — Home | More </TITLE>").name, "Acme");
    // A title that begins with the separator is kept whole, since cutting there would leave an
    // empty name.
    EXPECT_EQ(read("<title>| Acme</title>").name, "| Acme");
    EXPECT_EQ(read("<title>Home</title><meta property='og:site_name' content=' Acme '>").name, "Acme");

    const std::string plain = R"(<meta NAME="Description" content="plain">)";
    const std::string social = R"(<meta property="og:description" content="social">)";
    EXPECT_EQ(read(plain + social).description, "plain");
    EXPECT_EQ(read(social + plain).description, "plain");
    EXPECT_EQ(read(social).description, "social");
}

TEST(BrandPage, RanksLogoCandidates) {
    const Page page = read(R"(
        <meta property="og:image" content="preview.png"><meta property="og:image" content="sixth.png">
        <link rel="shortcut icon" href="/a.ICO?v=2"><link rel="icon" href="//cdn.example/icon.svg">
        <link rel="apple-touch-icon" href=" ../touch.png "><img src="hero.png"><img class="logo" src="data:,x">
        <img alt="Our LOGO" src="mark.png?a=1&amp;b=2"><meta property="og:logo" content="/og.png">)");
    // Five addresses remain, best evidence first. The .ICO icon, the image with no mention of a
    // logo, the data: address and sixth.png are all left out.
    std::vector<std::string> addresses;
    for (const Url& url : page.logoCandidates) addresses.push_back(url.text());
    EXPECT_THAT(addresses, ElementsAre("https://acme.example/en/mark.png?a=1&b=2", "https://acme.example/og.png",
                                       "https://acme.example/touch.png", "https://cdn.example/icon.svg",
                                       "https://acme.example/en/preview.png"));
}

TEST(BrandStyle, RanksColoursAfterTheThemeAndWithoutGreys) {
    // Red is written twice, once behind a character reference, so it passes blue, which comes
    // earlier but once. #eee is dropped as a grey, and #abcd is a selector rather than a value.
    const Page page = read(R"(<style>a{color:#00F;fill:#eee;stroke:#f00} #abcd{color:#0f0}</style>
                              <p style="color:&#35;FF0000"><meta name="theme-color" content="#FFF">)");
    EXPECT_THAT(colorsIn(page.css), ElementsAre("#ffffff", "#ff0000", "#0000ff", "#00ff00"));
    EXPECT_THAT(colorsIn("#100 #200 #300 #400 #500 #600 #700 #800"), testing::SizeIs(6));
}

TEST(BrandStyle, MatchesFontsAgainstTheCatalogue) {
    // Rare is not in the catalogue, so the heading falls through to lora, returned in the
    // catalogue's spelling. The class .h1 does not count as a heading.
    const Fonts fonts = fontsIn(R"(a{font-family:"Odd" !important} b{FONT-FAMILY: Odd, Arial} c{font-family:Georgia}
        d{font-family:'inter',serif} e{font-family:'inter'} f{font-family:var(--x)} g{font-family:"My Icons"}
        .h1{font-family:sans-serif} h1{color:red} header h2, h3 {margin:0; font-family:Rare, "lora", Arial})");
    EXPECT_EQ(fonts.heading, "Lora");
    EXPECT_EQ(fonts.body, "Inter");
    EXPECT_THAT(fonts.missing, ElementsAre("Odd", "Rare"));
}

TEST(BrandPage, ReadsHostileMarkupInLinearTime) {
    // Each row is an opening, a unit to repeat and a closing. A reader that rescans to the end
    // from every unclosed unit would take quadratic time here.
    const std::string_view cases[][3] = {
        {"", "<", ""},
        {"", "<script>", ""},
        {"", "<style ", ""},
        {"", "<title>", ""},
        {"<img ", "a=\" b='' ", ">"},
        {"", "<img src='logo&lt'>", ""},
        {"", " style=\"&lt\"", ""},
        {"", "&#9", ""},
        {"<style>", " h1{ h2 ", "</style>"},
        {"<style>", "font-family:&a;#abc ", "</style>"},
        {"<style>h1{font-family:", "&,", "</style>"},
    };
    for (const auto& [opening, unit, closing] : cases) {
        expectLinearTime({opening, unit, closing}, 2 * MiB, [](std::string_view html) {
            const Page page = read(html);
            colorsIn(page.css);
            fontsIn(page.css);
        });
    }
}

}  // namespace
}  // namespace orvane::brand
