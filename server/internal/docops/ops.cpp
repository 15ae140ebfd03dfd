/*
 * Turns a client's batch of JSON edits into `Op` values and refuses the whole batch at the first
 * bad one. `parse` checks the encoding, decodes, checks the count, and then passes each op to
 * `check`, which picks the rules for its kind. Each op is judged alone, without the document, so
 * whether its page or object exists is not known here. The values in the ops stay views into the
 * batch text.
 */
#include "docops/ops.h"

#include <fmt/core.h>

#include <cmath>
#include <ranges>

#include "base/text.h"
#include "docops/format.h"
#include "json/decode.h"

namespace orvane::docops {
namespace {

constexpr size_t maxIdBytes = 200;
// Shared by the ways a page could end up without a size: a new page with no data or lacking a
// side, and a change that unsets one.
constexpr ErrorKind errNeedsSize{"a page needs a width and height"};

enum class Presence { optional, required };

/// An absent member and null read as empty text.
Result<std::string> textOf(const Members& members, std::string_view name) {
    const auto member = members.find(name);
    if (member == members.end()) return std::string();
    return json::decode<std::string>(member->second.text);
}

/// `member` names what is missing: "id" or "page".
Result<> checkId(std::string_view id, std::string_view member = "id", size_t maxBytes = maxIdBytes) {
    // An id that the client left out is empty text in `Op`, so this catches it too. The limit
    // counts bytes, not characters.
    if (id.empty() || id.size() > maxBytes) return Error(fmt::format("missing or too long {}", member));
    return {};
}

Result<> checkDocumentFields(const Members& fields) {
    // The title is limited in characters, as `validateDocument` does it, so 200 accented letters
    // pass although they take more than 200 bytes.
    if (const auto title = textOf(fields, "title"); !title || countCharacters(*title) > maxTitleCharacters) {
        return Error("title must be text of up to 200 characters");
    }
    for (const std::string_view name : {"createdAt", "updatedAt"}) {
        if (!textOf(fields, name)) return Error(fmt::format("{} must be text", name));
    }
    return {};
}

// `required` is for a new page, which must bring its size and background; `optional` is for a
// change, where only the members given are checked.
Result<> checkPageFields(const Members& fields, Presence presence) {
    for (const std::string_view name : {"width", "height"}) {
        const auto side = fields.find(name);
        if (side == fields.end() && presence == Presence::required) return errNeedsSize;
        if (side != fields.end() && !pageSide(side->second)) return Error("page size out of range");
    }
    // Only presence is tested here. A null background gets past this and then reads as empty text
    // below.
    if (!fields.contains("background") && presence == Presence::required) return Error("a page needs a background");
    if (const auto background = textOf(fields, "background"); !background || background->size() > maxBackgroundBytes) {
        return Error("invalid background");
    }
    if (const auto objects = fields.find("objects"); objects != fields.end()) {
        // Looks at the kind of the value alone; the objects in the list are not read.
        const json::Kind kind = json::Reader(objects->second.text).peek();
        if (kind != json::Kind::array && kind != json::Kind::null) return Error("objects must be a list");
    }
    return {};
}

Result<> checkPageChange(const Op& op) {
    TRY(checkId(op.id));
    TRY(checkPageFields(op.set, Presence::optional));
    // Both sides have to stay, since `validateDocument` refuses a page without them. A background
    // may be unset, as it may be absent there.
    if (std::ranges::count(op.unset, "width") + std::ranges::count(op.unset, "height") > 0) return errNeedsSize;
    return {};
}

Result<> checkNewPage(const Op& op) {
    // A new id gets the tighter limit of 64 bytes that `isSound` sets for pages; with the usual
    // 200 the changed document could fail validation.
    TRY(checkId(op.id, "id", maxPageIdBytes));
    if (!op.data) return errNeedsSize;
    return checkPageFields(*op.data, Presence::required);
}

Result<> checkObjectOp(const Op& op) {
    TRY(checkId(op.page, "page"));
    TRY(checkId(op.id));
    if (op.t == "add" && !op.data) return Error("missing data");
    return {};
}

Result<> check(const Op& op) {
    // These limits come before the choice of kind, so they hold even for members that the kind
    // ignores. Exactly 500 members in `set` pass and 501 do not.
    if (op.set.size() > maxOpMembers || op.unset.overflowed() || op.order.overflowed()) return Error("too many fields");
    if (op.t == "add" || op.t == "del" || op.t == "set") return checkObjectOp(op);
    if (op.t == "order") return checkId(op.page, "page");
    if (op.t == "doc") return checkDocumentFields(op.set);
    if (op.t == "page") return checkPageChange(op);
    if (op.t == "addPage") return checkNewPage(op);
    if (op.t == "delPage") return checkId(op.id);
    if (op.t == "pages") return {};
    return Error("unknown operation");
}

}  // namespace

Result<std::vector<Op>> parse(std::string_view batch) {
    // A batch is stored and passed on byte for byte, so it cannot be repaired as other text is.
    if (!isValidUtf8(batch)) return Error("operations are not valid: invalid UTF-8");
    CappedList<Op, maxBatchOps> ops;
    TRY(json::decodeInto(batch, ops, json::strict).wrap("operations are not valid"));
    if (ops.empty() || ops.overflowed()) return Error(fmt::format("a batch needs 1–{} operations", maxBatchOps));
    for (size_t position = 0; position < ops.size(); ++position) {
        // Positions count from 0, so the error for a batch's first op speaks of operation 0.
        if (const auto checked = check(ops[position]); !checked) {
            return checked.error().wrap(fmt::format("operation {} ({})", position, ops[position].t));
        }
    }
    return std::vector<Op>(std::move(ops));
}

std::optional<json::Slice> lastSet(const std::vector<Op>& ops, std::string_view name) {
    // Walks from the end, so the first match is the value that wins: of two "doc" ops that set a
    // title, the later one's is returned.
    for (const Op& op : ops | std::views::reverse) {
        if (op.t != "doc") continue;
        if (const auto member = op.set.find(name); member != op.set.end()) return member->second;
    }
    return std::nullopt;
}

std::optional<int> pageSide(json::Slice value) {
    const auto number = parseNumber(value.text);
    // The range test comes first, so the cast below cannot overflow. 800 and 800.0 both give 800;
    // 800.5 is refused, and so is 15.
    if (!number || !isPageSide(*number) || *number != std::floor(*number)) return std::nullopt;
    return static_cast<int>(*number);
}

}  // namespace orvane::docops
