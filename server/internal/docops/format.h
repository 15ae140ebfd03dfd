#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

/// A design is one JSON document. We know its frame (marker, title, pages and their sizes); all the rest
/// belongs to the editor and passes through as text. Nothing in this file holds state.
namespace orvane::docops {

inline constexpr std::string_view untitled = "Untitled design";

inline constexpr size_t maxTitleCharacters = 200;
inline constexpr size_t maxPages = 500;
inline constexpr size_t maxPageIdBytes = 64;
inline constexpr size_t maxBackgroundBytes = 1'500'000;

/// How `validateDocument` refuses a document of no pages, or of more than `maxPages`.
inline constexpr std::string_view pageCountRefusal = "A design needs 1–500 pages.";

/// Whether a page may be this wide, or this high.
constexpr bool isPageSide(auto pixels) { return pixels >= 16 && pixels <= 16384; }

/// What the tables keep about a document.
struct DesignDocument {
    std::string title;  ///< As written: it may be empty.
    int64_t width = 0;  ///< Of the first page.
    int64_t height = 0;
    size_t pageCount = 0;
};

/// Checks the frame, and refuses a bad one in words for the person. What passes can be opened as a
/// `Document`, and passes again when that is written back.
Result<DesignDocument> validateDocument(std::string_view text);

/// A document of one empty page. Certain sizes stand for a kind of design, such as a website or a sheet, and
/// bring that kind's members, and its own title in place of `untitled`.
std::string blankDocument(std::string_view title, int64_t width, int64_t height, Time now);

}  // namespace orvane::docops
