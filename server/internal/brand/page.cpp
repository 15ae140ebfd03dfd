/*
 * Reads a web page into a name, a description, visible text, CSS and the addresses of style sheets
 * and possible logos. readPage first makes the bytes valid UTF-8, then runs the meta, link and img
 * tags through one TagReader, which sorts what they say into fields and ranked lists. The title,
 * styles and text come from separate passes over the same HTML. Patterns do all the matching; no
 * document tree is built.
 */
#include "brand/page.h"

#include <algorithm>
#include <map>

#include "base/matches.h"
#include "base/text.h"
#include "html/references.h"

namespace orvane::brand {
namespace {

constexpr size_t maxTextLength = 4000;
constexpr size_t maxStyleSheets = 4;
constexpr size_t maxLogoCandidates = 5;

/// The quoted attributes of one tag, which outlives this.
class Attributes {
public:
    explicit Attributes(std::string_view tag) {
        static const RE2 attribute(R"(([a-zA-Z_:-]+)\s*=\s*("[^"]*"|'[^']*'))", RE2::Latin1);
        std::string name;
        for (re2::StringPiece rest = tag, quoted; RE2::FindAndConsume(&rest, attribute, &name, &quoted);) {
            // Cuts off the quotes without copying, so the view points into the tag. A name that
            // repeats keeps its last value.
            values_[toLower(name)] = {quoted.data() + 1, quoted.size() - 2};
        }
    }

    /// Empty when it is missing.
    std::string operator[](std::string_view name) const {
        const auto found = values_.find(name);
        return found != values_.end() ? html::decodeReferences(found->second) : "";
    }

private:
    std::map<std::string, std::string_view, std::less<>> values_;
};

/// Gathers what the img, link and meta tags say.
class TagReader {
public:
    explicit TagReader(const Url& base) : base_(base) {}

    void read(std::string_view tag) {
        const std::string_view name = tag.substr(1, tag.find_first_of(" \t\r\n/>") - 1);
        if (equalAsciiFold(name, "img")) readImage(Attributes(tag));
        if (equalAsciiFold(name, "link")) readLink(Attributes(tag));
        if (equalAsciiFold(name, "meta")) readMeta(Attributes(tag));
    }

    std::vector<Url> logoCandidates() const {
        std::vector<Url> candidates;
        // Runs from the strongest hint to the weakest, so that the cap drops previews first: four
        // logos and two touch icons give the four logos and one touch icon.
        for (const auto* rank : {&logos_, &touchIcons_, &icons_, &previews_}) {
            candidates.insert(candidates.end(), rank->begin(), rank->end());
        }
        // The minimum matters: a bare resize would pad a short list with empty URLs.
        candidates.resize(std::min(candidates.size(), maxLogoCandidates));
        return candidates;
    }

    std::string siteName;
    std::string description;
    std::string themeColor;
    std::vector<Url> styleSheets;

private:
    void readImage(const Attributes& image) {
        const std::string source = image["src"];
        const std::string hints = image["class"] + ' ' + image["id"] + ' ' + image["alt"] + ' ' + source;
        if (toLower(hints).contains("logo")) add(logos_, source);
    }

    void readLink(const Attributes& link) {
        const std::string relation = toLower(link["rel"]);
        const std::string target = link["href"];
        if (relation.contains("stylesheet")) return add(styleSheets, target, maxStyleSheets);
        // Comes before the test for "icon", which this relation contains as well.
        if (relation.contains("apple-touch-icon")) return add(touchIcons_, target);
        if (!relation.contains("icon")) return;
        // Only the path is tested, so "/favicon.ico?v=2" is left out too.
        if (const auto url = Url::parse(trim(target)); url && !toLower(url->path()).ends_with(".ico"))
            add(icons_, target);
    }

    void readMeta(const Attributes& meta) {
        // Whichever of the two is missing adds nothing, so one key serves both spellings.
        const std::string key = toLower(meta["name"] + meta["property"]);
        if (key == "og:logo") add(logos_, meta["content"]);
        if (key == "og:image") add(previews_, meta["content"]);
        // The plain description wins in either order: it overwrites, while og:description only
        // fills a gap.
        if (key == "description" || (key == "og:description" && description.empty())) description = meta["content"];
        if (key == "theme-color") themeColor = meta["content"];
        if (key == "og:site_name") siteName = meta["content"];
    }

    /// Each address holds a copy of the base, whose length the site chooses, so none is made beyond `limit`.
    void add(std::vector<Url>& list, std::string_view reference, size_t limit = maxLogoCandidates) const {
        if (list.size() == limit || reference.empty() || reference.starts_with("data:")) return;
        if (auto url = base_.resolve(trim(reference))) list.push_back(*std::move(url));
    }

    const Url& base_;
    std::vector<Url> logos_, touchIcons_, icons_, previews_;
};

/// The title, without the page's own name after the company's.
std::string nameInTitle(std::string_view html) {
    static const RE2 element("(?is)<title[^>]*>(.*?)</title>", RE2::Latin1);
    const std::string decoded = html::decodeReferences(firstMatch(html, element));
    const std::string_view title = trim(decoded);
    const size_t separator = std::min({title.find('|'), title.find("–"), title.find("—")});
    // "Acme | Home" gives "Acme". Without a separator the minimum is npos and the whole title
    // stays, as it does when the separator comes first, where the cut would leave nothing.
    return std::string(separator == 0 ? title : trim(title.substr(0, separator)));
}

std::string cssOf(std::string_view html, const std::string& themeColor) {
    static const RE2 block("(?is)<style[^>]*>(.*?)</style>", RE2::Latin1);
    static const RE2 attribute(R"re((?i)\sstyle\s*=\s*"([^"]*)")re", RE2::Latin1);
    std::string css = themeColor.empty() ? "" : "theme{color:" + themeColor + "}\n";
    forEachMatch(html, block, [&](std::string_view rules) { css.append(rules).append("\n"); });
    // Attribute values may hold character references, while the text of a style element has none
    // to decode.
    forEachMatch(html, attribute, [&](std::string_view style) { css += html::decodeReferences(style) + '\n'; });
    return css;
}

std::string visibleText(std::string html) {
    static const RE2 hidden(R"((?is)<(script|style|noscript|svg)\b.*?</(script|style|noscript|svg)>)", RE2::Latin1);
    static const RE2 tag("<[^>]*>", RE2::Latin1);
    // Goes first, while the tags still mark where scripts and styles end. The space put in for
    // each match keeps the words of neighbouring elements apart.
    RE2::GlobalReplace(&html, hidden, " ");
    RE2::GlobalReplace(&html, tag, " ");
    // Decoding waits until the tags are gone, or an escaped tag shown as text would be stripped as
    // well. The cut comes last, so the limit counts tidied characters.
    return std::string(cutCharacters(collapseSpace(html::decodeReferences(html)), maxTextLength));
}

}  // namespace

Page readPage(std::string_view bytes, const Url& base) {
    static const RE2 telling(R"((?i)(<(?:meta|link|img)\b[^>]*>))", RE2::Latin1);
    const std::string html = storableText(bytes);
    TagReader tags(base);
    forEachMatch(html, telling, [&](std::string_view tag) { tags.read(tag); });

    const std::string siteName(trim(tags.siteName));
    return {.name = siteName.empty() ? nameInTitle(html) : siteName,
            .description = tags.description,
            .text = visibleText(html),
            .css = cssOf(html, tags.themeColor),
            .styleSheets = tags.styleSheets,
            .logoCandidates = tags.logoCandidates()};
}

}  // namespace orvane::brand
