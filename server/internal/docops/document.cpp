/*
 * Applies logged edits to a JSON document, and decodes no more of it than they need.
 * `Document::open` splits the text into members, pages and objects, `apply` changes these in
 * place, and `marshal` writes them out again. An object stays raw text until an op sets something
 * in it. `PageTally` follows the same ops but keeps only counts of pages, so its rules have to
 * change together with those of `Document`. `replay` and `mergeBatches` join the steps for a
 * snapshot and its log.
 */
#include "docops/document.h"

#include <fmt/core.h>

#include <algorithm>

#include "json/decode.h"

namespace orvane::docops {
namespace {

// One entry of the log. `seq` only names the batch in the error of `replay`.
struct StoredBatch {
    int64_t seq = 0;
    std::vector<Op> ops;
};
BOOST_DESCRIBE_STRUCT(StoredBatch, (), (seq, ops))

/// Reads the next value: a string gives its text, anything else no id.
std::string readId(json::Reader& reader) {
    if (reader.peek() == json::Kind::string) return reader.readString();
    reader.skipValue();
    return {};
}

/// Reads the next value, and gives its id when it is an object that has one.
std::string readObjectId(json::Reader& reader) {
    std::string id;
    if (reader.peek() != json::Kind::object) {
        reader.skipValue();
        return id;
    }
    std::string name;
    for (reader.enterObject(); reader.nextMember(name);) {
        // Members after the id are read too, because `readObjects` takes the reader's position
        // afterwards as the object's end. If "id" occurs twice, the last one counts.
        name == "id" ? void(id = readId(reader)) : void(reader.skipValue());
    }
    return id;
}

std::string idOf(const Members& fields) {
    const auto id = fields.find("id");
    if (id == fields.end()) return {};
    json::Reader reader(id->second.text);
    return readId(reader);
}

/// Calls `apply` with the ops of each batch of a batch list, in order, and stops at its first failure.
template <class Apply>
Result<> forEachBatch(std::string_view batches, Apply apply) {
    // One batch at a time: a long log is never held decoded.
    json::Decoder decoder(batches, json::lenient);
    for (decoder.reader.enterArray(); decoder.reader.nextElement();) {
        StoredBatch batch;
        decoder.read(batch);
        TRY(apply(batch));
    }
    // Decoding errors surface here, after earlier batches have been applied, so on failure the
    // caller has to drop what it built.
    return decoder.finish().wrap("batches");
}

// An op can neither set nor remove the members named in `fixed`. Removal comes second, so a name
// in both `set` and `unset` ends up absent.
void patch(Members& fields, const Op& op, std::initializer_list<std::string_view> fixed) {
    const auto isFree = [&](std::string_view name) { return std::ranges::count(fixed, name) == 0; };
    for (const auto& [name, value] : op.set) {
        if (isFree(name)) fields[name] = value;
    }
    for (const std::string& name : op.unset) {
        if (isFree(name)) fields.erase(name);
    }
}

/// `writeValue` is given each member's name and value.
template <class WriteValue>
void writeMembers(std::string& out, const Members& members, WriteValue writeValue) {
    out += '{';
    // `out` may already hold the text of outer levels, so its size after the brace, not emptiness,
    // tells whether a comma is due.
    for (const size_t start = out.size(); const auto& [name, value] : members) {
        if (out.size() > start) out += ',';
        json::writeString(out, name);
        out += ':';
        writeValue(name, value);
    }
    out += '}';
}

void writeMembers(std::string& out, const Members& members) {
    writeMembers(out, members, [&](std::string_view, json::Slice value) { json::writeCompacted(out, value.text); });
}

/// Writes `members`, with the items of `list` as the value of the member `listName`.
template <class Item, class WriteItem>
void writeWithList(std::string& out, const Members& members, std::string_view listName, const IdList<Item>& list,
                   WriteItem writeItem) {
    writeMembers(out, members, [&](std::string_view name, json::Slice value) {
        // The member's own text is ignored and only marks where the list goes. Without such a
        // member the list would not be written at all.
        if (name != listName) return json::writeCompacted(out, value.text);
        out += '[';
        list.forEach([&, start = out.size()](const Item& item) {
            if (out.size() > start) out += ',';
            writeItem(item);
        });
        out += ']';
    });
}

}  // namespace

Result<Document> Document::open(std::string_view text) {
    Document document;
    document.fields_ = TRY(json::decode<Members>(text));
    for (Members& fields : TRY(json::decode<std::vector<Members>>(document.fields_["pages"].text).wrap("pages"))) {
        // The id is read before `fields` is moved into the page.
        std::string id = idOf(fields);
        document.pages_.append(std::move(id), TRY(newPage(std::move(fields))));
    }
    return document;
}

Result<Document::Page> Document::newPage(Members fields) {
    // The brackets also create a missing "objects" member, which `writeWithList` needs to find
    // when the page is written.
    IdList<Object> objects = TRY(readObjects(fields["objects"]));
    return Page{std::move(fields), std::move(objects)};
}

Result<IdList<Document::Object>> Document::readObjects(json::Slice list) {
    IdList<Object> objects;
    // A member that was missing has no text, and gives a page without objects.
    if (list.empty()) return objects;
    json::Decoder decoder(list.text, json::lenient);
    json::Reader& reader = decoder.reader;
    if (decoder.expect(json::Kind::array)) {
        for (reader.enterArray(); reader.nextElement();) {
            const size_t start = reader.position();
            std::string id = readObjectId(reader);
            // `readObjectId` has consumed the whole element, so the two positions enclose its
            // text. In [{"id":"a"}] they are 1 and 11, and 10 characters are kept. An element that
            // is not an object is kept as well, with an empty id.
            objects.append(std::move(id), {.raw = {list.text.substr(start, reader.position() - start)}});
        }
    }
    TRY(decoder.finish().wrap("objects"));
    return objects;
}

Result<> Document::apply(std::span<const Op> ops) {
    // Ops before the failing one stay applied, so a document whose `apply` failed is half changed;
    // `replay` discards it.
    for (const Op& op : ops) TRY(applyOne(op).wrap(op.t));
    return {};
}

// Types not named here are taken for object ops on the page `op.page`. An op that names a missing
// page, or has an unknown type, changes nothing and still succeeds, so the log goes on.
Result<> Document::applyOne(const Op& op) {
    if (op.t == "page") return changePage(op);
    if (op.t == "addPage") return addPage(op);
    if (op.t == "doc") {
        // "pages" has to stay, as it holds the place where `marshal` writes the page list.
        patch(fields_, op, {"pages", "format", "version"});
    } else if (op.t == "pages") {
        pages_.reorder(op.order);
    } else if (op.t == "delPage") {
        // The last page is never removed.
        if (pages_.size() > 1) pages_.remove(op.id);
    } else if (Page* page = pages_.find(op.page)) {
        return applyToObjects(page->objects, op);
    }
    return {};
}

Result<> Document::changePage(const Op& op) {
    Page* page = pages_.find(op.id);
    if (page == nullptr) return {};
    // Read before anything is changed: a malformed list leaves the page as it was. The new objects
    // live in `page->objects`, so `patch` then passes over the member itself.
    if (const auto list = op.set.find("objects"); list != op.set.end()) page->objects = TRY(readObjects(list->second));
    patch(page->fields, op, {"id", "objects"});
    writeSizeAsIntegers(page->fields);
    return {};
}

Result<> Document::addPage(const Op& op) {
    Page page = TRY(newPage(dataWithId(op)));
    writeSizeAsIntegers(page.fields);
    pages_.put(op.id, std::move(page), op.after);
    return {};
}

Result<> Document::applyToObjects(IdList<Object>& objects, const Op& op) {
    if (op.t == "add") {
        objects.put(op.id, {.fields = std::make_unique<Members>(dataWithId(op))}, op.after);
    } else if (op.t == "del") {
        objects.remove(op.id);
    } else if (op.t == "order") {
        objects.reorder(op.order);
    } else if (Object* object = objects.find(op.id); object != nullptr && op.t == "set") {
        // The first change decodes the object. From then on `fields` counts and `writePage`
        // ignores `raw`; an object made by an "add" has `fields` from the start.
        if (!object->fields) object->fields = std::make_unique<Members>(TRY(json::decode<Members>(object->raw.text)));
        // The id stays fixed, so it keeps matching the one under which the list finds the object.
        patch(*object->fields, op, {"id"});
    }
    return {};
}

Members Document::dataWithId(const Op& op) {
    Members fields = op.data.value_or(Members());
    // The op's id replaces one inside its data. Members hold JSON text, so it is encoded first: a1
    // is stored with its quotes.
    fields["id"] = keep(json::encode(op.id));
    return fields;
}

// An op may say 100.0 or 1e2, which a stored document may not.
void Document::writeSizeAsIntegers(Members& fields) {
    for (const std::string_view name : {"width", "height"}) {
        const auto member = fields.find(name);
        if (member == fields.end()) continue;
        // A value that `pageSide` gives no number for stays as it is.
        if (const auto side = pageSide(member->second)) member->second = keep(std::to_string(*side));
    }
}

void Document::writePage(std::string& out, const Page& page) {
    writeWithList(out, page.fields, "objects", page.objects, [&](const Object& object) {
        object.fields ? writeMembers(out, *object.fields) : json::writeCompacted(out, object.raw.text);
    });
}

std::string Document::marshal() const {
    std::string out;
    writeWithList(out, fields_, "pages", pages_, [&](const Page& page) { writePage(out, page); });
    return out;
}

Result<PageTally> PageTally::open(std::string_view document) {
    const Members fields = TRY(json::decode<Members>(document));
    const auto pages = fields.find("pages");
    PageTally tally;
    json::Decoder decoder(pages == fields.end() ? std::string_view() : pages->second.text, json::lenient);
    if (decoder.expect(json::Kind::array)) {
        for (decoder.reader.enterArray(); decoder.reader.nextElement();) {
            // A page that is null counts, as it does in a `Document`.
            std::string id;
            if (decoder.expect(json::Kind::object)) id = readObjectId(decoder.reader);
            tally.add(id);
        }
    }
    TRY(decoder.finish().wrap("pages"));
    return tally;
}

void PageTally::add(const std::string& id) {
    ++pageCount_;
    // A page without an id counts, but no "delPage" can find it.
    if (!id.empty()) ++pagesById_[id];
}

// The rules of `IdList`: a new page with the id of one that exists takes its place, and a removal takes the first
// page with the id, unless that is the only page.
void PageTally::apply(std::span<const Op> ops) {
    for (const Op& op : ops) {
        // A known id means a replacement, which leaves the count alone; an empty id always adds a
        // page.
        if (op.t == "addPage" && (op.id.empty() || !pagesById_.contains(op.id))) add(op.id);
        if (op.t != "delPage" || pageCount_ <= 1) continue;
        // With pages a, a and b the count is 3. One removal of a leaves 2, with a still known
        // once; another leaves 1 and forgets a; removing b is then refused above.
        if (const auto page = pagesById_.find(op.id); page != pagesById_.end()) {
            if (--page->second == 0) pagesById_.erase(page);
            --pageCount_;
        }
    }
}

Result<> PageTally::applyBatches(std::string_view batches) {
    return forEachBatch(batches, [&](const StoredBatch& batch) {
        apply(batch.ops);
        return Result<>();
    });
}

bool addsPages(std::span<const Op> ops) {
    return std::ranges::any_of(ops, [](const Op& op) { return op.t == "addPage"; });
}

Result<Document> replay(std::string_view snapshot, std::string_view batches) {
    Document document = TRY(Document::open(snapshot).wrap("snapshot"));
    TRY(forEachBatch(batches, [&](const StoredBatch& batch) {
        return document.apply(batch.ops).wrap(fmt::format("batch {}", batch.seq));
    }));
    return document;
}

Result<std::string> mergeBatches(std::string_view snapshot, std::string_view batches) {
    // An empty log gives the snapshot back byte for byte and unparsed, while a replayed one is
    // written compacted.
    if (batches == "[]") return std::string(snapshot);
    return TRY(replay(snapshot, batches)).marshal();
}

Result<std::string> withCommentsOf(std::string_view earlier, std::string_view current) {
    Members fields = TRY(json::decode<Members>(earlier));
    // Erased first, because inserting would not replace an existing member. If `current` has no
    // comments, `extract` gives an empty node, inserting it does nothing, and the result has none
    // either.
    fields.erase("comments");
    fields.insert(TRY(json::decode<Members>(current)).extract("comments"));
    std::string out;
    writeMembers(out, fields);
    return out;
}

}  // namespace orvane::docops
