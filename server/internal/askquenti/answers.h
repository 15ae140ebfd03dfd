#pragma once

#include <optional>
#include <string>
#include <string_view>

/// Finding what was asked for in a model's answer, which may have remarks or a code fence around it.
namespace orvane::askquenti {

/// The part from the first "{" to the last "}", when that is one JSON object.
std::optional<std::string_view> extractJSONObject(std::string_view answer);

struct GeneratedPage {
    std::string_view html;  ///< Part of the answer.
    std::string title;      ///< At most 80 bytes; empty when it has none.
};

/// The part from the first doctype or html tag to the last "</html>"; none when either is missing.
std::optional<GeneratedPage> generatedPage(std::string_view answer);

}  // namespace orvane::askquenti
