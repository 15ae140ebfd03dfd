#pragma once

#include <string>
#include <string_view>
#include <vector>

/// Both take any bytes, and give valid UTF-8 without NUL.
namespace orvane::brand {

/// Up to six colours as "#rrggbb": the theme colour, then the most used of those that are not greys.
std::vector<std::string> colorsIn(std::string_view css);

struct Fonts {
    std::string heading;               ///< One of the editor's families, or empty.
    std::string body;                  ///< Likewise.
    std::vector<std::string> missing;  ///< The three most used families that the editor lacks.
};

Fonts fontsIn(std::string_view css);

}  // namespace orvane::brand
