/*
 * Checks how ops change a document: what is kept as written, how errors are worded, and that the
 * result stays valid and is reached fast enough. The central test feeds random ops both to the
 * library and to a small model written here for clarity, and wants the same encoded text from
 * each. The page tally, which follows the number of pages without the whole document, is held
 * against the same model and against a fully opened document.
 */
#include "docops/document.h"

#include <fmt/core.h>

#include <random>

#include "base/text.h"
#include "docops/format.h"
#include "json/value.h"
#include "support/results.h"

namespace orvane::docops {
namespace {

using json::Array;
using json::Object;
using json::Value;

std::string applied(std::string_view document, std::string_view ops) {
    // Parsing the ops by themselves first makes a mistake in a test's ops fail here, before they
    // are wrapped in a batch.
    must(parse(ops));
    return must(mergeBatches(document, fmt::format(R"([{{"seq":1,"ops":{}}}])", ops)));
}

TEST(Document, WritesBackWhatItDoesNotUnderstand) {
    // Holds things a plain decode and encode would lose or reject: a number too large for a
    // double, a trailing zero, half a surrogate pair, and objects that are not objects or have a
    // numeric id.
    constexpr std::string_view document = R"({"z": [1e999, 0.10], "pages": [{"id": "p", "b": "<a b>",
        "objects": [ {"y": 1, "id": "kept"}, "text", {"id": 7}, {"y": 1, "id": "opened"} ]}, {"id": 5}], "a": "\ud800"})";
    // The object "kept" keeps its own key order, while "opened" was touched by an op and comes
    // back with sorted keys. Its id survives the attempt to set it, and the page without a list
    // gains an empty one.
    EXPECT_EQ(applied(document, R"([{"t":"set","page":"p","id":"opened","set":{"id":"other"}}])"),
              R"({"a":"\ud800","pages":[{"b":"\u003ca b\u003e","id":"p","objects":[{"y":1,"id":"kept"},"text",)"
              R"({"id":7},{"id":"opened","y":1}]},{"id":5,"objects":[]}],"z":[1e999,0.10]})");
}

TEST(Document, SaysWhereItCannotBeRead) {
    EXPECT_THAT(failureOf(Document::open("{}")), testing::StartsWith("pages: "));
    EXPECT_THAT(failureOf(replay(R"({"pages":[{"objects":1}]})", "[]")), testing::StartsWith("snapshot: objects: "));
    // The prefixes go from the outside in: the seq of the batch, the kind of op, then the member
    // that is wrong.
    EXPECT_THAT(failureOf(replay(R"({"pages":[{"id":"p"}]})",
                                 R"([{"seq":7,"ops":[{"t":"page","id":"p","set":{"objects":1}}]}])")),
                testing::StartsWith("batch 7: page: objects: "));
    EXPECT_THAT(failureOf(replay(R"({"pages":[]})", R"([{"seq":7,"ops":[)")), testing::StartsWith("batches: "));
}

TEST(Document, StaysValidWhenOpsWriteSizesAsFractions) {
    // The added page names no "after" and so goes to the front. Its 1e2 by 3.5E2 is the 100 by 350
    // expected below, as the other page is only 20 high.
    const auto view = must(
        validateDocument(applied(R"({"format":"pictaloom","version":1,"pages":[{"id":"p","width":20,"height":20}]})",
                                 R"([{"t":"page","id":"p","set":{"width":100.0}},
            {"t":"addPage","id":"q","data":{"width":1e2,"height":3.5E2,"background":""}}])")));
    EXPECT_EQ(std::tuple(view.width, view.height, view.pageCount), std::tuple(100, 350, 2));
}

TEST(Document, TakesTheCurrentComments) {
    // Comments come from the second document and the rest from the first, so "y" does not appear.
    // If the second has no comments, those of the first go too.
    EXPECT_EQ(must(withCommentsOf(R"({"z": 1, "comments": [1]})", R"({"comments": [2], "y": 2})")),
              R"({"comments":[2],"z":1})");
    EXPECT_EQ(must(withCommentsOf(R"({"z": 1, "comments": [1]})", "{}")), R"({"z":1})");
}

/// The rules of the ops, in their plainest and slowest form.
namespace model {

// The first item with the id wins where several share it. An empty id matches nothing, not even an
// item whose id is empty.
Array::iterator find(Array& items, const Value& id) {
    return std::ranges::find_if(items, [&](const Value& item) { return !id.text().empty() && item["id"] == id; });
}

// Sets come before unsets, so a name in both ends up removed. Names in `fixed` are skipped in both
// steps.
void patch(Value& target, const Value& op, const std::vector<std::string>& fixed) {
    for (const auto& [name, value] : *op["set"].object()) {
        if (!std::ranges::count(fixed, name)) (*target.object())[name] = value;
    }
    for (const Value& name : op["unset"].elements()) {
        if (!std::ranges::count(fixed, name.text())) target.object()->erase(name.text());
    }
}

// An item whose id exists is replaced where it stands, and "after" is ignored. A new one goes to
// the front if "after" is null, to the end if "after" is not found, and otherwise right behind
// that item.
void put(Array& items, const Value& op) {
    Object item = *op["data"].object();
    item["id"] = op["id"];
    if (const auto existing = find(items, op["id"]); existing != items.end()) {
        *existing = item;
        return;
    }
    const auto anchor = find(items, op["after"]);
    items.insert(op["after"].isNull() ? items.begin() : anchor == items.end() ? anchor : anchor + 1, item);
}

// Listed items come in the given order, and an unlisted one follows the item it stood behind
// before. For a b c d and the order c, a the places start as 2, 0; b goes behind a and d behind c,
// which gives c d a b. Unknown and repeated ids are skipped.
void reorder(Array& items, const Value& op) {
    std::vector<ptrdiff_t> places;
    const auto isPlaced = [&](ptrdiff_t at) { return std::ranges::count(places, at) > 0; };
    for (const Value& id : op["order"].elements()) {
        const ptrdiff_t at = find(items, id) - items.begin();
        if (at < std::ssize(items) && !isPlaced(at)) places.push_back(at);
    }
    for (ptrdiff_t at = 0; at < std::ssize(items); ++at) {
        // Going upwards means that the place at - 1 is already in the list whenever it is looked
        // for. An unlisted first item has no predecessor and goes to the front.
        if (!isPlaced(at)) places.insert(at == 0 ? places.begin() : std::ranges::find(places, at - 1) + 1, at);
    }
    Array result;
    for (const ptrdiff_t at : places) result.push_back(items[at]);
    items = result;
}

void run(Value& document, const Value& op) {
    const std::string& kind = op["t"].text();
    Array& pages = *document.object()->at("pages").array();
    if (kind == "doc") return patch(document, op, {"pages", "format", "version"});
    if (kind == "pages") return reorder(pages, op);
    if (kind == "addPage") return put(pages, op);

    // Ops on a page itself name it in "id", ops on its objects in "page".
    const auto page = find(pages, op[kind == "page" || kind == "delPage" ? "id" : "page"]);
    if (page == pages.end()) return;
    Array& objects = *page->object()->at("objects").array();
    const auto object = find(objects, op["id"]);
    // The last page stays. After an erase `page` and `objects` must not be used again, and none of
    // the branches below applies to a delPage.
    if (kind == "delPage" && pages.size() > 1) pages.erase(page);
    // The list is replaced only by another array. Since "objects" is fixed in the patch that
    // follows, an op can neither unset it nor turn it into something else.
    if (kind == "page" && op["set"]["objects"].array()) objects = op["set"]["objects"].elements();
    if (kind == "page") patch(*page, op, {"id", "objects"});
    if (kind == "add") put(objects, op);
    if (kind == "order") reorder(objects, op);
    if (kind == "del" && object != objects.end()) objects.erase(object);
    if (kind == "set" && object != objects.end()) patch(*object, op, {"id"});
}

}  // namespace model

/// Draws from so few ids that misses, replacements and repeated ids are all common.
class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    Value document() {
        return Object{{"format", "pictaloom"}, {"version", 1}, {"pages", Array{page(), page(), page()}}};
    }

    // Each op carries the fields of all kinds, and its kind decides which are read. The names to
    // set include fixed ones such as "id" and "pages", so attempts on those come up too.
    Value op() {
        Object set{{name(), ++serial_}};
        if (random_() % 4 == 0) set["objects"] = objects();
        Array order;
        for (auto left = random_() % 6; left > 0; --left) order.push_back(random_() % 8 == 0 ? "" : id());
        return Object{{"t", pick({"doc", "page", "pages", "addPage", "delPage", "add", "add", "del", "set", "order"})},
                      {"id", id()},
                      {"page", id()},
                      {"after", pick({nullptr, "", id(), id()})},
                      {"data", page()},
                      {"set", set},
                      {"unset", Array{name(), pick({"objects", "background"})}},
                      {"order", order}};
    }

private:
    Value pick(const Array& choices) { return choices[random_() % choices.size()]; }
    Value id() { return pick({"a", "b", "c", "d", "e"}); }
    std::string name() { return pick({"x", "y", "id", "pages", "format", "version"}).text(); }

    Array objects() {
        Array objects;
        for (auto left = random_() % 9; left > 0; --left) {
            // About one object in eight is a bare number or has an id that no op can name. The
            // serial number makes the others distinct, so a mixed-up pair with equal ids still
            // shows in the text.
            objects.push_back(random_() % 8 == 0 ? pick({++serial_, Object{{"id", 1}}, Object{{"id", ""}}})
                                                 : Object{{"id", id()}, {"n", ++serial_}});
        }
        return objects;
    }

    Value page() {
        return Object{
            {"id", id()}, {"width", 16 + ++serial_}, {"height", 16}, {"background", ""}, {"objects", objects()}};
    }

    // The engine's sequence is laid down by the standard and is used with a plain modulo, so a
    // seed printed by a failure brings back the same case.
    std::mt19937 random_;
    int serial_ = 0;
};

TEST(Document, AgreesWithTheModelOnRandomOpsAndStaysValid) {
    for (unsigned seed = 0; seed < 200; ++seed) {
        Generator generator(seed);
        Value expected = generator.document();
        const std::string start = json::encode(expected);
        Array ops;
        // Between 1 and 80 ops, each run on the model as soon as it is drawn, so the reference
        // into `ops` is not used after the array grows.
        for (unsigned count = 0; count <= seed % 80; ++count) model::run(expected, ops.emplace_back(generator.op()));

        const std::string actual = applied(start, json::encode(ops));
        ASSERT_EQ(actual, json::encode(expected)) << "seed " << seed;
        must(validateDocument(actual));

        // The count of pages, kept from their ids alone, through ops given directly and through a batch list.
        const Array all = ops;
        // The first half goes in as a stored batch and the rest directly: of five ops, two and
        // three. A single op leaves the first half empty, and the batch is then skipped.
        const Array stored(all.begin(), all.begin() + static_cast<ptrdiff_t>(all.size() / 2));
        const Array given(all.begin() + static_cast<ptrdiff_t>(stored.size()), all.end());
        PageTally tally = must(PageTally::open(start));
        if (!stored.empty()) must(tally.applyBatches(json::encode(Array{Object{{"seq", 1}, {"ops", stored}}})));
        tally.apply(must(parse(json::encode(given))));
        EXPECT_EQ(tally.pageCount(), expected["pages"].elements().size()) << "seed " << seed;
    }
}

// The count goes from 5 to 4, 5 and 2. The first batch removes one "a", while "7" does not match
// the number 7. The second replaces "b" and adds "c". The third removes "a", "b" and "c" and
// misses the second "a", which leaves the numeric id and the null.
TEST(PageTally, CountsThePagesThatADocumentHas) {
    // Two pages share an id, one has no id that an op could name, and a null one counts as a page too.
    constexpr std::string_view document = R"({"pages":[{"id":"a"},{"id":"a"},{"id":7},null,{"id":"b"}]})";
    const std::string page = R"("data":{"width":20,"height":20,"background":""})";
    const std::vector<std::string> batches{
        R"([{"t":"delPage","id":"a"},{"t":"delPage","id":"7"},{"t":"delPage","id":"none"}])",
        R"([{"t":"addPage","id":"b",)" + page + R"(},{"t":"addPage","id":"c",)" + page + "}]",
        R"([{"t":"delPage","id":"a"},{"t":"delPage","id":"a"},{"t":"delPage","id":"b"},{"t":"delPage","id":"c"}])",
    };
    Document whole = must(Document::open(document));
    PageTally tally = must(PageTally::open(document));
    for (const std::string& batch : batches) {
        const auto ops = must(parse(batch));
        must(whole.apply(ops));
        tally.apply(ops);
        EXPECT_EQ(tally.pageCount(), whole.pageCount()) << batch;
    }
    EXPECT_EQ(tally.pageCount(), 2);

    for (const std::string_view broken : {R"({"pages":[1]})", "{}", R"({"pages":{}})"}) {
        EXPECT_THAT(failureOf(PageTally::open(broken)), testing::StartsWith("pages: ")) << broken;
    }
}

// Searching or shifting the list for each op would take minutes here.
TEST(Document, AppliesOpsToAHugePageInLinearTime) {
    constexpr int size = 200'000;
    std::vector<std::string> objects, ops, reversed;
    for (int i = 0; i < size; ++i) {
        objects.push_back(fmt::format(R"({{"id":"o{}"}})", i));
        // Each object gets a new neighbour, and the neighbour added just before is deleted again,
        // so of all the added ones only n199999 is left.
        ops.push_back(fmt::format(R"({{"t":"add","page":"p","id":"n{0}","after":"o{0}","data":{{}}}})", i));
        if (i > 0) ops.push_back(fmt::format(R"({{"t":"del","page":"p","id":"n{}"}})", i - 1));
        reversed.push_back(fmt::format(R"("o{}")", size - 1 - i));
    }
    ops.push_back(
        fmt::format(R"({{"t":"order","page":"p","order":[{}]}})", join(std::span(reversed).first(20'000), ",")));
    const std::string document = fmt::format(R"({{"pages":[{{"id":"p","objects":[{}]}}]}})", join(objects, ","));
    // The separator closes one batch and opens the next, so each of the 400,000 ops is a batch of
    // its own.
    const std::string batches = R"([{"ops":[)" + join(ops, R"(]},{"ops":[)") + "]}]";

    const Instant start = systemClock().monotonic();
    const std::string merged = must(mergeBatches(document, batches));
    EXPECT_LT(systemClock().monotonic() - start, 30s);
    // The order lists o199999 down to o180000. The unlisted o0 to o179999 stay in front, and
    // n199999 follows o199999, behind which it was added.
    EXPECT_TRUE(merged.contains(R"({"id":"o179999"},{"id":"o199999"},{"id":"n199999"},{"id":"o199998"})"));
}

}  // namespace
}  // namespace orvane::docops
