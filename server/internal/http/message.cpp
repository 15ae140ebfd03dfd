/*
 * Gives handlers their view of a request and fills in the response. Body reading joins what has
 * already arrived with what the transport still has to deliver; both readers draw on the same
 * `received` piece, so bytes taken by one are gone for the other.
 */
#include "http/message.h"

#include <algorithm>

#include "base/text.h"

namespace orvane::http {

std::string_view Request::rawPath() const { return splitOnce(target, "?").before; }
std::string_view Request::rawQuery() const { return splitOnce(target, "?").after; }

std::string_view Request::pathValue(std::string_view name) const {
    for (const auto& [key, value] : pathValues) {
        if (key == name) return value;
    }
    return {};
}

std::string_view Request::cookie(std::string_view name) const {
    for (const std::string_view line : headers.getAll("Cookie")) {
        for (const std::string_view pair : split(line, ";")) {
            const auto [key, value, found] = splitOnce(trim(pair), "=");
            if (!found || key != name) continue;
            // The length check keeps a lone quote from counting as both ends.
            const bool quoted = value.size() >= 2 && value.starts_with('"') && value.ends_with('"');
            return quoted ? value.substr(1, value.size() - 2) : value;
        }
    }
    return {};
}

Result<std::string_view> Request::readBody(size_t limit) {
    // A declared length over the limit is refused before anything more is received; a body without
    // one is measured below.
    if (contentLength.value_or(0) > limit) return errBodyTooLarge;
    if (!received.last && received.bytes.size() <= limit) {
        // Asks for one byte past the limit to tell a full body from an oversized one: with limit
        // 10 and 4 bytes here it wants 7, and an eleventh byte means too large.
        BodyPiece rest = TRY(transport->receive(limit + 1 - received.bytes.size()));
        rest.bytes.insert(0, received.bytes);
        received = std::move(rest);
    }
    if (received.bytes.size() > limit) return errBodyTooLarge;
    return received.bytes;
}

Result<std::string> Request::readSome() {
    constexpr size_t pieceSize = size_t{256} * 1024;
    if (received.bytes.empty() && !received.last) received = TRY(transport->receive(pieceSize));
    // Leaves `last` as it was, so the call after the final piece returns empty without asking the
    // transport again.
    return std::exchange(received.bytes, {});
}

void Response::send(int code, std::string_view contentType, std::string bytes) {
    status = code;
    headers.set("Content-Type", contentType);
    body = std::move(bytes);
}

void Response::fail(int code, std::string_view text) {
    // A length set for the intended body would not fit the error text.
    headers.remove("Content-Length");
    headers.set("X-Content-Type-Options", "nosniff");
    send(code, "text/plain; charset=utf-8", std::string(text) + '\n');
}

void Response::redirect(int code, std::string_view location) {
    status = code;
    headers.set("Location", percentEncode(location, "%/?#[]@!$&'()*+,;=:|^{}"));
}

}  // namespace orvane::http
