/*
 * Checks the outer members of a design document and builds new documents. Checking has two stages:
 * decoding into `Frame` settles the members' types, then `validateDocument` tests the marker, the
 * page count and each page's limits, and hands back the title and the first page's size.
 * `blankDocument` builds a JSON tree, adds to it when the size is a preset, and encodes it once at
 * the end.
 */
#include "docops/format.h"

#include <algorithm>
#include <array>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"
#include "docops/capped_list.h"
#include "json/value.h"

namespace orvane::docops {
namespace {

constexpr std::string_view formatMarker = "pictaloom";
constexpr int64_t formatVersion = 1;

/// A list whose elements are not looked at.
struct AnyList {};
// Makes sure that the value is a list and steps over it, so nothing is kept of a page's objects,
// however many there are.
void readJson(json::Decoder& decoder, AnyList& /*list*/) {
    if (decoder.expect(json::Kind::array)) decoder.reader.skipValue();
}

// Optionals, so that a member repeated as null counts as null, as it does in a `Document`.
struct PageFrame {
    std::optional<std::string> id, background;
    std::optional<int64_t> width, height;
    AnyList objects;
};
BOOST_DESCRIBE_STRUCT(PageFrame, (), (id, background, width, height, objects))

struct Frame {
    // Nothing below reads `createdAt` and `updatedAt`: they are listed so that decoding checks
    // their type.
    std::optional<std::string> format, title, createdAt, updatedAt;
    std::optional<int64_t> version;
    std::optional<CappedList<PageFrame, maxPages>> pages;
};
BOOST_DESCRIBE_STRUCT(Frame, (), (format, title, createdAt, updatedAt, version, pages))

bool isSound(const PageFrame& page) {
    // An absent width or height counts as 0, below the least side of 16, so a page that passes has
    // both. The background may be absent.
    return page.id && !page.id->empty() && page.id->size() <= maxPageIdBytes && isPageSide(page.width.value_or(0)) &&
           isPageSide(page.height.value_or(0)) && (!page.background || page.background->size() <= maxBackgroundBytes);
}

Error invalid(std::string message) { return Error::refusal("INVALID_ARGUMENT", std::move(message)); }

struct Preset {
    int64_t width, height;
    std::string_view docType, title;
};

constexpr std::array blankPresets{
    Preset{794, 1123, "doc", "Untitled design - Doc (Digital)"},
    Preset{816, 1056, "doc", "Untitled design - Doc (Digital)"},
    Preset{6000, 4000, "whiteboard", "Untitled design - Whiteboard"},
    Preset{1360, 768, "website", "Untitled design - Website"},
    Preset{1280, 820, "code", "Untitled design - Code"},
    Preset{1800, 1100, "sheet", "Untitled design - Sheet"},
};

// Four bytes make eight hex digits, so a page id such as "p_" and its digits takes 10 of the 64
// bytes allowed.
std::string newId(const std::string& prefix) { return prefix + encodeHex(randomBytes(4)); }

json::Object blankWorkbook() {
    const json::Object sheet{
        {"id", newId("s_")}, {"name", "Sheet 1"}, {"rows", 40}, {"cols", 26}, {"cells", json::Object()}};
    return {{"version", 1}, {"active", 0}, {"sheets", json::Array{sheet}}};
}

}  // namespace

Result<DesignDocument> validateDocument(std::string_view text) {
    const auto frame = json::decode<Frame>(text, {.exactNames = true});
    if (!frame) return invalid("The design document is not valid JSON.");
    // An absent marker or version is an empty optional, which equals no value, so it is refused
    // here as well.
    if (frame->format != formatMarker || frame->version != formatVersion) return invalid("Not an Orvane document.");
    std::string title = frame->title.value_or("");
    if (countCharacters(title) > maxTitleCharacters) return invalid("Title is too long.");
    const auto& pages = frame->pages;
    if (!pages || pages->empty() || pages->overflowed()) return invalid(std::string(pageCountRefusal));
    if (!std::ranges::all_of(*pages, isSound)) return invalid("A page has an invalid id, size or background.");
    // `front()` relies on the refusal of an empty list above, and reading both sides on `isSound`
    // having passed each page.
    return DesignDocument{std::move(title), *pages->front().width, *pages->front().height, pages->size()};
}

std::string blankDocument(std::string_view title, int64_t width, int64_t height, Time now) {
    json::Object document{
        {"format", formatMarker}, {"version", formatVersion}, {"title", title}, {"createdAt", now}, {"updatedAt", now}};
    json::Object page{{"id", newId("p_")},
                      {"width", width},
                      {"height", height},
                      {"background", "#ffffff"},
                      {"objects", json::Array()}};

    // Both sides must match: 1280 by 820 is a code design, while 820 by 1280 matches nothing and
    // gets no `docType`.
    const auto preset = std::ranges::find_if(
        blankPresets, [&](const Preset& known) { return known.width == width && known.height == height; });
    if (preset != blankPresets.end()) {
        document["docType"] = preset->docType;
        if (title == untitled) document["title"] = preset->title;
        if (preset->docType == "website") page["title"] = "Home";
        if (preset->docType == "code") document["code"] = json::Object{{"html", ""}, {"versions", json::Array()}};
        if (preset->docType == "sheet") document["sheet"] = blankWorkbook();
    }
    // The list takes a copy of `page`, so its changes, such as the website's title, have to come
    // before this.
    document["pages"] = json::Array{page};
    return json::encode(document);
}

}  // namespace orvane::docops
