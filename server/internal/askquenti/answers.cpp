#include "askquenti/answers.h"

#include "json/reader.h"

namespace orvane::askquenti {

std::optional<std::string_view> extractJSONObject(std::string_view answer) {
    const size_t first = answer.find('{');
    const size_t last = answer.rfind('}');
    if (last == std::string_view::npos || first > last) return std::nullopt;
    const std::string_view span = answer.substr(first, last - first + 1);
    return json::isValid(span) ? std::optional(span) : std::nullopt;
}

}  // namespace orvane::askquenti
