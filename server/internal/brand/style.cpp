/*
 * Ranks the colours and font families that a site's CSS uses, with regular expressions rather than
 * a CSS parser. colorsIn and fontsIn bring their matches to a plain form, count them in a Tally
 * and let mostUsedFirst order it. Fonts are then held against the editor's catalogue: what it has
 * can become the heading or body font, and what it lacks can be listed as missing. The patterns
 * read bytes as Latin-1, so text in a broken encoding can be searched too.
 */
#include "brand/style.h"

#include <algorithm>
#include <map>

#include "base/encoding.h"
#include "base/matches.h"
#include "base/text.h"
#include "html/references.h"

namespace orvane::brand {
namespace {

constexpr size_t maxColors = 6;
constexpr int minColorfulSpread = 24;
constexpr size_t maxMissingFonts = 3;

/// The families that the editor offers.
constexpr std::string_view fontCatalog[] = {"Archivo",
                                            "Arial",
                                            "Avenir Next",
                                            "Bricolage Grotesque",
                                            "Cormorant Garamond",
                                            "Courier New",
                                            "DM Sans",
                                            "DM Serif Display",
                                            "Didot",
                                            "EB Garamond",
                                            "Fraunces",
                                            "Futura",
                                            "Georgia",
                                            "Helvetica",
                                            "Impact",
                                            "Inter",
                                            "Instrument Serif",
                                            "Lora",
                                            "Manrope",
                                            "Outfit",
                                            "Playfair Display",
                                            "Plus Jakarta Sans",
                                            "Space Grotesk",
                                            "Syne",
                                            "Times New Roman",
                                            "Trebuchet MS",
                                            "Verdana"};

/// Keywords and system faces, which say nothing about a brand.
constexpr std::string_view genericFamilies[] = {
    "",          "inherit",     "initial",       "unset",    "sans-serif",   "serif",
    "monospace", "system-ui",   "ui-sans-serif", "ui-serif", "ui-monospace", "blinkmacsystemfont",
    "segoe ui",  "roboto mono", "menlo",         "consolas"};

using Tally = std::map<std::string, size_t>;

/// Equal counts stay in byte order.
std::vector<std::string> mostUsedFirst(const Tally& tally) {
    // The map iterates in byte order and the stable sort keeps it among equals: a 2, b 2, c 5
    // gives c, a, b.
    std::vector<std::pair<std::string, size_t>> entries(tally.begin(), tally.end());
    std::ranges::stable_sort(entries, std::greater(), [](const auto& entry) { return entry.second; });
    std::vector<std::string> ranked;
    ranked.reserve(entries.size());
    for (auto& entry : entries) ranked.push_back(std::move(entry.first));
    return ranked;
}

// Three digits are doubled and six are kept, so #F0a and #ff00AA both become #ff00aa and share one
// count.
std::string normalizeColor(std::string_view digits) {
    std::string color = "#";
    for (const char digit : digits) color.append(digits.size() == 3 ? 2 : 1, toAsciiLower(digit));
    return color;
}

// Needs "#" and six hex digits, as normalizeColor gives them; value() relies on that. #808890
// spans 144 - 128 = 16, below 24, and is neutral; #204060 spans 64 and is not.
bool isNeutral(std::string_view color) {
    const std::string bytes = decodeHex(color.substr(1)).value();
    const unsigned char* channels = unsignedBytes(bytes);
    const auto [lowest, highest] = std::minmax({channels[0], channels[1], channels[2]});
    return highest - lowest < minColorfulSpread;
}

/// One entry of a font-family list, bare.
std::string familyName(std::string_view entry) {
    constexpr std::string_view quotes = "\"'";
    const std::string decoded = html::decodeReferences(entry);
    // The suffix stands outside the quotes, so it goes first: "Inter" !important becomes Inter.
    const std::string_view quoted = trim(withoutSuffix(trim(decoded), "!important"));
    return std::string(trim(trimEnd(trimStart(quoted, quotes), quotes)));
}

// Judges by beginnings and parts as well as whole names, so -apple-system, a var() reference and
// icon fonts are generic. So is the empty name that an empty list entry leaves.
bool isGeneric(std::string_view family) {
    const std::string lower = toLower(family);
    return lower.starts_with("var(") || lower.starts_with('-') || lower.contains("icon") || lower.contains("awesome") ||
           std::ranges::count(genericFamilies, lower) > 0;
}

/// As the catalogue spells it; empty when it is not there.
std::string_view catalogFamily(std::string_view family) {
    const auto* found =
        std::ranges::find_if(fontCatalog, [&](std::string_view known) { return equalFold(known, family); });
    return found != std::end(fontCatalog) ? *found : "";
}

// Looks at one rule only, the first for h1 or h2 that sets font-family, and returns the first
// family in its list that the catalogue has. From "Acme, georgia, serif" it gives Georgia; when
// none is known, an empty string.
std::string headingFamily(std::string_view css) {
    static const RE2 rule(R"((?is)(?:^|[},\s])h[12]\b[^{}]*\{[^}]*?font-family\s*:\s*([^;}]+))", RE2::Latin1);
    for (std::string_view list = firstMatch(css, rule); !list.empty();) {
        const Halves entries = splitOnce(list, ",");
        if (const auto known = catalogFamily(familyName(entries.before)); !known.empty()) return std::string(known);
        list = entries.after;
    }
    return "";
}

}  // namespace

std::vector<std::string> colorsIn(std::string_view css) {
    // The word boundary keeps longer runs out: #11223344 gives no match, rather than its first
    // three or six digits.
    static const RE2 hexColor(R"(#([0-9a-fA-F]{6}|[0-9a-fA-F]{3})\b)", RE2::Latin1);
    Tally tally;
    forEachMatch(css, hexColor, [&](std::string_view digits) {
        if (const std::string color = normalizeColor(digits); !isNeutral(color)) ++tally[color];
    });
    std::vector<std::string> colors = mostUsedFirst(tally);

    const std::string_view theme = css.starts_with("theme{") ? firstMatch(splitOnce(css, "}").before, hexColor) : "";
    if (!theme.empty()) {
        // Taken out first, so that the theme colour is not listed twice. It is not put to
        // isNeutral, so a black theme still leads the list.
        std::erase(colors, normalizeColor(theme));
        colors.insert(colors.begin(), normalizeColor(theme));
    }
    // Without the minimum, resize would pad a short list with empty strings.
    colors.resize(std::min(colors.size(), maxColors));
    return colors;
}

Fonts fontsIn(std::string_view css) {
    static const RE2 declaration(R"((?i)font-family\s*:\s*([^;}]+))", RE2::Latin1);
    Tally tally;
    forEachMatch(css, declaration, [&](std::string_view list) {
        if (const std::string family = familyName(splitOnce(list, ",").before); !isGeneric(family)) ++tally[family];
    });

    Fonts fonts{.heading = headingFamily(css)};
    for (const std::string& family : mostUsedFirst(tally)) {
        const std::string_view known = catalogFamily(family);
        // An unknown family leaves the body empty for the next one to fill. Acme 5 times, Inter 3
        // and Lora 1 gives Inter as body and Acme as missing.
        if (fonts.body.empty()) fonts.body = known;
        if (known.empty() && fonts.missing.size() < maxMissingFonts) fonts.missing.push_back(family);
    }
    return fonts;
}

}  // namespace orvane::brand
