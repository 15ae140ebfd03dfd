#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/rpc.h"

namespace orvane::app {

/// A design's title as it is stored and shown: trimmed, and "Untitled design" when nothing is left.
std::string titleOr(std::string_view title);
/// `titleOr` for a title that a person typed, which is refused when it is too long.
Result<std::string> checkedTitle(std::string_view title);

/// Checks a whole document, makes it a new design of the caller's and gives its id. Tells nobody.
Result<std::string> createDesign(const Call& call, std::string_view document);

/// Tells these people's open windows to fetch their lists of designs and teams again.
void libraryChanged(const Server& server, const std::vector<std::string>& userIds);

/// What a list's query selects about a design, in this order.
struct DesignListRow {
    std::string id;
    std::string title;
    Time updatedAt;
    int64_t pageCount = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool hasThumbnail = false;
    std::string access;
    std::optional<Time> openedAt;
    std::optional<std::string> sharedBy;  ///< Left out of the item when null.
};
BOOST_DESCRIBE_STRUCT(DesignListRow, (),
                      (id, title, updatedAt, pageCount, width, height, hasThumbnail, access, openedAt, sharedBy))

/// A design as every list shows it.
json::Object designListItem(const DesignListRow& row);

}  // namespace orvane::app
