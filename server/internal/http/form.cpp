/*
 * Turns a posted body into a Query, choosing the decoder by the media type of the Content-Type
 * header. The body is first read whole under the caller's limit and then split in memory; a body
 * of another type is not read at all.
 */
#include "http/form.h"

#include "base/text.h"

namespace orvane::http {
namespace {

Result<Query> parseMultipart(std::string_view body, const std::string& boundary) {
    static constexpr ErrorKind malformed{"malformed multipart form"};
    constexpr size_t maxBoundary = 70;
    if (boundary.empty() || boundary.size() > maxBoundary) return malformed;

    const std::string delimiter = "\r\n--" + boundary;
    Query fields;
    // The first boundary may open the body with no line break before it, so it is sought as "--B",
    // while later ones need "\r\n--B". After each one, `rest` starts with a line break and the
    // next part's header lines, or with "--" after the closing boundary, which ends the loop.
    std::string_view rest = splitOnce(body, withoutPrefix(delimiter, "\r\n")).after;
    while (!rest.starts_with("--")) {
        const auto [part, following, delimited] = splitOnce(rest, delimiter);
        const auto [head, value, hasHead] = splitOnce(part, "\r\n\r\n");
        if (!delimited || !hasHead) return malformed;
        for (const std::string_view line : split(head, "\r\n")) {
            const auto [name, disposition, found] = splitOnce(line, ":");
            if (equalAsciiFold(name, "Content-Disposition") && headerParameter(disposition, "filename").empty()) {
                fields.add(headerParameter(disposition, "name"), std::string(value));
                break;
            }
        }
        rest = following;
    }
    return fields;
}

}  // namespace

Result<Query> readForm(Request& request, size_t limit) {
    const std::string_view contentType = request.headers.get("Content-Type");
    const std::string type = mediaType(contentType);
    if (type == "application/x-www-form-urlencoded") return Query::parse(TRY(request.readBody(limit)));
    if (type == "multipart/form-data") {
        return parseMultipart(TRY(request.readBody(limit)), headerParameter(contentType, "boundary"));
    }
    return Query();
}

}  // namespace orvane::http
