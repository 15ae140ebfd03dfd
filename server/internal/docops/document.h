#pragma once

#include <forward_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
        std::optional<Members> fields;  ///< Takes the place of `raw` once the object is changed.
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

/// The snapshot with a batch list applied: a JSON list of objects, each with its `seq` and its `ops`.
Result<Document> replay(std::string_view snapshot, std::string_view batches);
/// The text of `replay`; the snapshot as it stands when the list is empty.
Result<std::string> mergeBatches(std::string_view snapshot, std::string_view batches);

/// `earlier`, with the comments of `current` in place of its own.
Result<std::string> withCommentsOf(std::string_view earlier, std::string_view current);

}  // namespace orvane::docops
