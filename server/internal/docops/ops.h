#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "docops/capped_list.h"
#include "json/record.h"

namespace orvane::docops {

inline constexpr size_t maxBatchOps = 5000;
inline constexpr size_t maxOpMembers = 500;
inline constexpr size_t maxOrderIds = 20'000;

/// The members of a JSON object by name. The values are views into the text that was read.
using Members = std::map<std::string, json::Slice, std::less<>>;

/// One edit; docs/api/designs.md says what each kind does. A kind ignores the members that it does not use.
struct Op {
    std::string t;  ///< The kind.
    std::string id;
    std::string page;
    std::optional<std::string> after;
    std::optional<Members> data;
    Members set;
    CappedList<std::string, maxOpMembers> unset;
    CappedList<std::string, maxOrderIds> order;
};
BOOST_DESCRIBE_STRUCT(Op, (), (t, id, page, after, data, set, unset, order))

/// Reads and checks a client's batch, which outlives the ops. The error's text is meant for the client.
///
/// Ops that pass leave a valid document valid, unless they give it too many pages, which no op shows alone:
/// `PageTally` tells that.
Result<std::vector<Op>> parse(std::string_view batch);

/// The last value that the batch's "doc" ops give the top-level member `name`.
std::optional<json::Slice> lastSet(const std::vector<Op>& ops, std::string_view name);

/// A page's width or height, when `value` is a whole number in range, however it is written.
std::optional<int> pageSide(json::Slice value);

}  // namespace orvane::docops
