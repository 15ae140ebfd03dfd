/*
 * Walks a JSON value recursively and refuses it at the first NUL in a key or string, or at the
 * first number whose exponent lies outside -400 to 400.
 */
#include "db/jsonb.h"

#include <algorithm>

#include "base/text.h"
#include "json/encode.h"

namespace orvane::db {

bool fitsJsonb(const json::Value& value) {
    constexpr int64_t maxExponent = 400;  // Beyond any number of a browser's.
    if (const json::Object* members = value.object()) {
        return std::ranges::all_of(
            *members, [](const auto& member) { return !member.first.contains('\0') && fitsJsonb(member.second); });
    }
    if (value.array() != nullptr) return std::ranges::all_of(value.elements(), fitsJsonb);
    if (value.string() != nullptr) return !value.text().contains('\0');
    if (value.isNull() || value.boolean().has_value()) return true;

    const std::string number = toLower(json::encode(value));
    const Halves parts = splitOnce(number, "e");
    // "12.5" has no exponent and counts as 0; "1e500" gives 500 and is refused, as is an exponent
    // that does not parse.
    const auto exponent = parts.found ? parseInteger(parts.after) : 0;
    return exponent && *exponent >= -maxExponent && *exponent <= maxExponent;
}

}  // namespace orvane::db
