/*
 * Checks that parse accepts a batch of edit operations or refuses it with the right words.
 * Builders make lists, objects and texts of an exact size, so that limits can be tried on both
 * sides. One test looks at the batch as a whole: its length, its JSON and the prefix that names
 * the failing operation. The other wraps a single operation at a time and compares the error's
 * message without that prefix.
 */
#include "docops/ops.h"

#include <fmt/core.h>

#include "base/text.h"
#include "support/results.h"

namespace orvane::docops {
namespace {

// Repeats one item, so the accepted `order` of 20'000 entries holds equal ids: parse does not
// refuse duplicates.
std::string listOf(size_t count, std::string_view item) { return '[' + join(std::vector(count, item), ",") + ']'; }

// Gives each member its own name, m0, m1 and so on, since repeated names could collapse into one
// and miss the intended count.
std::string objectOf(size_t count) {
    std::vector<std::string> members;
    for (size_t i = 0; i < count; ++i) members.push_back(fmt::format(R"("m{}":0)", i));
    return '{' + join(members, ",") + '}';
}

// `bytes` leaves out the quotes: text(64) is 66 bytes of JSON for a value of 64.
std::string text(size_t bytes) { return '"' + std::string(bytes, 'x') + '"'; }

TEST(Parse, RefusesMalformedBatches) {
    constexpr std::string_view op = R"({"t":"pages"})";
    EXPECT_EQ(must(parse(listOf(5000, op))).size(), 5000);
    // `null` counts as an empty batch, so it gets the message about length and not the one about
    // invalid JSON.
    for (const std::string& batch : {listOf(0, op), listOf(5001, op), listOf(6000, op), std::string("null")}) {
        EXPECT_EQ(failureOf(parse(batch)), "a batch needs 1–5000 operations");
    }
    // These fail while the JSON is decoded: no text, an object for the list, an unknown field, a
    // number among names, and a byte that is not UTF-8. Only the prefix is fixed; the detail after
    // it is left open.
    for (const auto* batch : {"", "{}", R"([{"t":"doc","extra":1}])", R"([{"t":"doc","unset":[1]}])",
                              "[{\"t\":\"doc\",\"set\":{\"a\":\"\xFF\"}}]"}) {
        EXPECT_THAT(failureOf(parse(batch)), testing::StartsWith("operations are not valid: ")) << batch;
    }
    // Operations are numbered from 0, so the second one is operation 1. A sound operation before
    // it does not save the batch.
    EXPECT_EQ(failureOf(parse(R"([{"t":"pages"},{"t":"add","page":"p","id":"o"}])")),
              "operation 1 (add): missing data");
}

TEST(Parse, ChecksEachKindOfOp) {
    // Sizes may be written as 1e2 or 16384.0 here, although validateDocument refuses 100.0. A null
    // background meets the need for one, while leaving it out does not. The text stops after
    // `"id":` so that each case supplies the value.
    const std::string newPage = R"("t":"addPage","data":{"width":1e2,"height":16384.0,"background":null},"id":)";
    const std::string change = R"("t":"page","id":"p",)";
    // Limits differ by kind: a new page's id may hold 64 characters and an object's 200; `set` and
    // `unset` take 500 fields, `order` 20'000. Unsetting a page's height fails like adding a page
    // without one. The empty text in the last row becomes `{}`, which has no `t` and so is an
    // unknown operation.
    const std::map<std::string, std::vector<std::string>> cases{
        {"valid",
         {R"("t":"doc","set":{"title":null,"createdAt":null},"unset":["updatedAt"])", newPage + text(64),
          R"("t":"add","page":"p","data":{},"id":)" + text(200), R"("t":"doc","set":)" + objectOf(500),
          R"("t":"pages","order":)" + listOf(20'000, text(1)), change + R"("set":{"objects":null})"}},
        {"too many fields",
         {R"("t":"doc","set":)" + objectOf(501), R"("t":"doc","unset":)" + listOf(501, text(1)),
          R"("t":"pages","order":)" + listOf(20'001, text(1))}},
        {"title must be text of up to 200 characters",
         {R"("t":"doc","set":{"title":5})", R"("t":"doc","set":{"title":)" + text(201) + "}"}},
        {"updatedAt must be text", {R"("t":"doc","set":{"updatedAt":1700000000})"}},
        {"missing or too long id",
         {R"("t":"page")", R"("t":"delPage")", R"("t":"del","page":"p")", newPage + text(65),
          R"("t":"set","page":"p","id":)" + text(201)}},
        {"missing or too long page",
         {R"("t":"order")", R"("t":"add","id":"o1","data":{})", R"("t":"del","id":"o")",
          R"("t":"set","id":"o","page":)" + text(201)}},
        {"page size out of range",
         {change + R"("set":{"width":16.5})", change + R"("set":{"height":16385})", change + R"("set":{"width":null})",
          change + R"("set":{"width":"100"})", change + R"("set":{"width":1e999})"}},
        {"a page needs a width and height",
         {R"("t":"addPage","id":"p")", R"("t":"addPage","id":"p","data":{"width":20})",
          change + R"("unset":["height"])"}},
        {"a page needs a background", {R"("t":"addPage","id":"p","data":{"width":20,"height":20})"}},
        {"invalid background",
         {change + R"("set":{"background":{}})", change + R"("set":{"background":)" + text(1'500'001) + "}"}},
        {"objects must be a list", {change + R"("set":{"objects":{}})"}},
        {"missing data", {R"("t":"add","page":"p","id":"o","data":null)"}},
        {"unknown operation", {R"("t":"move")", ""}},
    };
    for (const auto& [verdict, ops] : cases) {
        for (const std::string& members : ops) {
            const std::string batch = "[{" + members + "}]";
            const auto parsed = parse(batch);
            EXPECT_EQ(parsed ? "valid" : parsed.error().message(), verdict) << batch.substr(0, 200);
        }
    }
}

}  // namespace
}  // namespace orvane::docops
