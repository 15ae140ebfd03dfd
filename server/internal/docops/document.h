#pragma once

#include <forward_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "docops/id_list.h"
#include "docops/ops.h"
#include "json/encode.h"

namespace orvane::docops {

/// A document taken apart just far enough to apply ops: an object is read only as far as its id until an op
/// changes it, and values stay text. It copies none of that text, so the text that it was opened from, and
/// that of the ops applied, outlive it. For one thread.
class Document {
public:
    /// Needs a list of pages, and checks nothing else of the frame.
    static Result<Document> open(std::string_view text);

    /// Applies ops that passed `parse`. One whose page or object is gone does nothing: someone else removed
    /// it first. After a failure the document is half changed, and of no use.
    Result<> apply(std::span<const Op> ops);

    /// Sets a top-level member.
    template <class Value>
    void setField(const std::string& name, const Value& value) {
        fields_[name] = keep(json::encode(value));
    }

    size_t pageCount() const { return pages_.size(); }

    /// Without white space, and with the members of the top level, of pages and of changed objects sorted.
    std::string marshal() const;

private:
    struct Object {
        json::Slice raw;
        /// Takes the place of `raw` once the object is changed. Apart, as few objects are: a page of objects that
        /// ops find by id all over it is smaller so.
        std::unique_ptr<Members> fields;
    };

    struct Page {
        Members fields;  ///< Its "objects" member only marks where the list is written.
        IdList<Object> objects;
    };

    static Result<Page> newPage(Members fields);
    static Result<IdList<Object>> readObjects(json::Slice list);
    static void writePage(std::string& out, const Page& page);

    Result<> applyOne(const Op& op);
    Result<> changePage(const Op& op);
    Result<> addPage(const Op& op);
    Result<> applyToObjects(IdList<Object>& objects, const Op& op);
    Members dataWithId(const Op& op);
    void writeSizeAsIntegers(Members& fields);
    json::Slice keep(std::string text) { return {kept_.emplace_front(std::move(text))}; }

    Members fields_;  ///< Its "pages" member only marks where the list is written.
    IdList<Page> pages_;
    std::forward_list<std::string> kept_;  ///< The text of values that we made ourselves.
};

/// How many pages a document has, kept up to date through ops as `Document` would, from the pages' ids alone: a
/// small fraction of the document's memory and of the time to open it. For one thread at a time.
class PageTally {
public:
    /// Reads no more of the document than its pages' ids.
    static Result<PageTally> open(std::string_view document);

    /// Ops that passed `parse`.
    void apply(std::span<const Op> ops);
    /// A batch list, as `replay` takes it.
    Result<> applyBatches(std::string_view batches);

    size_t pageCount() const { return pageCount_; }

private:
    void add(const std::string& id);

    /// How many pages have each id. Pages without one are only counted: no op can name them.
    std::unordered_map<std::string, size_t> pagesById_;
    size_t pageCount_ = 0;
};

/// Whether the ops can give a document more pages than it had.
bool addsPages(std::span<const Op> ops);

/// The snapshot with a batch list applied: a JSON list of objects, each with its `seq` and its `ops`.
Result<Document> replay(std::string_view snapshot, std::string_view batches);
/// The text of `replay`; the snapshot as it stands when the list is empty.
Result<std::string> mergeBatches(std::string_view snapshot, std::string_view batches);

/// `earlier`, with the comments of `current` in place of its own.
Result<std::string> withCommentsOf(std::string_view earlier, std::string_view current);

}  // namespace orvane::docops
