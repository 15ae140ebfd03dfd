/*
 * Checks how validateDocument judges a design document's text and what text blankDocument writes.
 * Small builders splice a few members into a document that is otherwise valid, so a case differs
 * from a good one only where it means to. A table maps each verdict to the documents that must
 * earn it, with the failure's message as the verdict. Output of blankDocument goes back through
 * validateDocument before its members are looked at, so the two must agree on the format.
 */
#include "docops/format.h"

#include <fmt/core.h>

#include "base/text.h"
#include "json/value.h"
#include "support/results.h"

namespace orvane::docops {
namespace {

// Sits on both size limits at once: a width of 16 and a height of 16384 pass, while 15 and 16385
// are refused below. It has no background, so a page may leave that out.
constexpr std::string_view soundPage = R"({"id":"p","width":16,"height":16384})";

/// A valid document, with `members` added behind its own, which they override.
std::string documentWith(std::string_view members) {
    // Doubled braces are how fmt writes a literal one. `members` must not be empty, or the comma
    // before it would break the JSON.
    return fmt::format(R"({{"format":"pictaloom","version":1,"pages":[{}],{}}})", soundPage, members);
}

// The altered page comes second, so a check that looked only at the first page would miss it. A
// repeated key such as `"width":15` replaces the 20 before it.
std::string pageWith(std::string_view members) {
    return documentWith(fmt::format(R"("pages":[{},{{"id":"q","width":20,"height":20,{}}}])", soundPage, members));
}

// Nothing is escaped, so `piece` must already be legal inside a JSON string. `count` is in pieces,
// not bytes: 200 emoji make 800 bytes.
std::string textMember(std::string_view name, size_t count, std::string_view piece) {
    return fmt::format(R"("{}":"{}")", name, join(std::vector(count, piece), ""));
}

std::string pages(size_t count) {
    return documentWith(R"("pages":[)" + join(std::vector(count, soundPage), ",") + "]");
}

TEST(ValidateDocument, RefusesEachBreachInItsOwnWords) {
    // Text limits count characters: 200 emoji pass as a title where 201 letters fail, and 32
    // two-byte letters pass as an id where 33 fail. Names are matched by exact case, so `Title` is
    // an ignored extra, and `Pages` leaves the document with no pages at all.
    const std::map<std::string, std::vector<std::string>> cases{
        {"valid",
         {documentWith(textMember("title", 200, "😀")), documentWith(R"("title":null,"Title":5,"extra":[{}])"),
          pages(500), pageWith(textMember("id", 32, "é")), pageWith(textMember("background", 1'500'000, "x")),
          pageWith(R"("objects":[1,"two",null])")}},
        {"The design document is not valid JSON.",
         {"", "[]", documentWith(R"("a":1)") + "x", documentWith(R"("createdAt":5)"), documentWith(R"("pages":{})"),
          pageWith(R"("width":100.0)"), pageWith(R"("objects":{})"), pageWith(R"("background":0)")}},
        {"Not an Orvane document.", {"null", documentWith(R"("version":2)"), documentWith(R"("format":null)")}},
        {"Title is too long.", {documentWith(textMember("title", 201, "a"))}},
        {"A design needs 1–500 pages.",
         {pages(0), pages(501), pages(900), documentWith(R"("pages":null)"),
          fmt::format(R"({{"format":"pictaloom","version":1,"Pages":[{}]}})", soundPage)}},
        {"A page has an invalid id, size or background.",
         {pageWith(R"("id":"")"), pageWith(textMember("id", 33, "é")), pageWith(R"("width":15)"),
          pageWith(R"("height":16385)"), pageWith(R"("width":null)"), documentWith(R"("pages":[null])"),
          pageWith(textMember("background", 1'500'001, "x"))}},
    };
    for (const auto& [verdict, documents] : cases) {
        for (const std::string& document : documents) {
            const auto view = validateDocument(document);
            // The report is cut to 200 bytes because some cases hold 1.5 million characters.
            EXPECT_EQ(view ? "valid" : view.error().message(), verdict) << document.substr(0, 200);
        }
    }
}

TEST(BlankDocument, TakesItsKindFromItsSizeAndKeepsAChosenTitle) {
    const auto blank = [](std::string_view title, int64_t width, int64_t height) {
        // Unix second 0 fixes the creation time, which gives the exact `createdAt` expected below.
        const std::string text = blankDocument(title, width, height, fromUnixSeconds(0));
        EXPECT_EQ(must(validateDocument(text)).width, width);
        return must(json::parse(text));
    };
    const json::Value plain = blank(untitled, 1123, 794);
    // Members are written in name order, so the whole text can be matched. The page id is checked
    // only for its shape, and `updatedAt` is left open.
    EXPECT_THAT(
        json::encode(plain),
        testing::MatchesRegex(R"(\{"createdAt":"1970-01-01T00:00:00Z","format":"pictaloom","pages":\[\{)"
                              R"("background":"#ffffff","height":794,"id":"p_[0-9a-f]{8}","objects":\[\],)"
                              R"("width":1123\}\],"title":"Untitled design","updatedAt":"[^"]*","version":1\})"));

    // The title is the same as before and the size alone differs, yet the title gains a suffix and
    // the page a name. At 1280 by 820 a `code` member appears instead.
    const json::Value website = blank(untitled, 1360, 768);
    EXPECT_EQ(website["title"].text(), "Untitled design - Website");
    EXPECT_EQ(website["pages"].elements().at(0)["title"].text(), "Home");
    EXPECT_EQ(json::encode(blank(untitled, 1280, 820)["code"]), R"({"html":"","versions":[]})");

    const json::Value sheet = blank("Budget", 1800, 1100);
    EXPECT_EQ(sheet["title"].text(), "Budget");
    EXPECT_EQ(sheet["docType"].text(), "sheet");
    EXPECT_EQ(sheet["sheet"]["sheets"].elements().at(0)["cols"].integer(), 26);
}

}  // namespace
}  // namespace orvane::docops
