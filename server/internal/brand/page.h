#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"

namespace orvane::brand {

/// What a home page says about its company. Every text is valid UTF-8 without NUL, and empty when not found.
struct Page {
    std::string name;
    std::string description;
    std::string text;                 ///< The first 4,000 characters of its visible words.
    std::string css;                  ///< Its theme colour as a first rule, its style blocks and attributes.
    std::vector<Url> styleSheets;     ///< The first four.
    std::vector<Url> logoCandidates;  ///< The best five, best first.
};

/// Takes any bytes, in time proportional to their number. `base` is where they came from.
Page readPage(std::string_view bytes, const Url& base);

}  // namespace orvane::brand
