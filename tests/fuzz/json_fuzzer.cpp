/*
 * Checks that parse and isValid agree, and that encoded and compacted forms hold no markup
 * characters or line feeds and parse to the same value.
 */
#include "base/text.h"
#include "fuzzer.h"
#include "json/value.h"

void orvane::fuzz(std::string_view input) {
    const auto value = json::parse(input);
    INVARIANT(value.has_value() == json::isValid(input));
    if (!value) return;

    std::string compacted;
    json::writeCompacted(compacted, input);
    for (const std::string& text : {json::encode(*value), compacted}) {
        INVARIANT(isValidUtf8(text) && !containsAny(text, "<>&\n"));
        INVARIANT(json::parse(text).value() == *value);
    }
}
