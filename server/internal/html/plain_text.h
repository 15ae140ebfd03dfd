#pragma once

#include <string>
#include <string_view>

namespace orvane::html {

/// Valid UTF-8 without NUL.
struct PlainText {
    std::string title;
    std::string text;  ///< A line for each paragraph, heading, list item and table row.
};

/// What a page has to read, without its scripts, styles, drawings, navigation, footers and forms. Takes any bytes,
/// in time and memory proportional to their number.
///
/// No tree is built. The HTML5 library needs quadratic time for deep nesting and aborts the process on some
/// markup (`<table><math><mi><![CDATA[x]]>y`), so it cannot be shown a stranger's page. Of the standard's rules for
/// building one, those that say where an unclosed element ends are followed here.
PlainText plainText(std::string_view html);

}  // namespace orvane::html
