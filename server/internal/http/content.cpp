/*
 * Answers a request for content of known size and modification time, whole or in the byte ranges
 * asked for. `serveContent` settles conditional headers first, then chooses the ranges, and
 * `sendRanges` reads them through the content's callback and writes them out. `serveFile` supplies
 * that callback for a file. A failed read is reported to the caller only while nothing has been
 * flushed; later the response is marked aborted instead.
 */
#include "http/content.h"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"

namespace orvane::http {
namespace {

/// Up to this size a body is left to the event loop, so that a slow client holds no thread.
constexpr size_t bufferedSize = 1 * MiB;
constexpr size_t maxRanges = 16;

struct Range {
    uint64_t offset;
    uint64_t length;
};

/// 304 or 412 when a condition settles the answer; otherwise 0. Content has no entity tag, so only "*"
/// matches one.
int conditionalStatus(const Headers& headers, Time modified) {
    if (headers.has("If-Match")) {
        // When this header is present, If-Unmodified-Since is not looked at. If-None-Match takes
        // precedence over If-Modified-Since in the same way.
        if (headers.get("If-Match") != "*") return 412;
    } else if (const auto since = parseHttpDate(headers.get("If-Unmodified-Since")); since && modified > *since) {
        return 412;
    }
    if (headers.has("If-None-Match")) return headers.get("If-None-Match") == "*" ? 304 : 0;
    const auto since = parseHttpDate(headers.get("If-Modified-Since"));
    return since && modified <= *since ? 304 : 0;
}

/// The ranges that overlap the content; empty when none does or the header is malformed.
std::vector<Range> parseRanges(std::string_view header, uint64_t size) {
    const auto number = [](std::string_view digits) -> std::optional<uint64_t> {
        // Keeps signs and blanks away from `parseInteger`.
        if (!std::ranges::all_of(digits, isAsciiDigit)) return std::nullopt;
        return parseInteger(digits);
    };
    if (!header.starts_with("bytes=")) return {};
    std::vector<Range> ranges;
    for (const std::string& item : splitList(withoutPrefix(header, "bytes="))) {
        const auto [from, to, found] = splitOnce(item, "-");
        const auto first = number(from);
        const auto last = number(to);
        if (found && from.empty() && last) {
            // The last bytes of the content: "-500" of 2000 bytes is offset 1500, length 500, and
            // of 200 bytes it is all of them. "-0" is well formed but selects nothing.
            if (*last > 0) ranges.push_back({size - std::min(*last, size), std::min(*last, size)});
        } else if (found && first && (to.empty() || (last && *last >= *first))) {
            // The end is inclusive and is cut to the content: "990-2000" of 1000 bytes gives
            // offset 990, length 10. A range that starts past the end is left out, and the others
            // stand.
            if (*first < size) ranges.push_back({*first, std::min(last.value_or(size), size - 1) - *first + 1});
        } else {
            // One malformed item voids the whole header.
            return {};
        }
    }
    return ranges;
}

// The length must be at least 1, as the last position is inclusive: offset 0 and length 100 of 500
// give "bytes 0-99/500".
std::string contentRange(const Range& range, uint64_t size) {
    return fmt::format("bytes {}-{}/{}", range.offset, range.offset + range.length - 1, size);
}

Result<> sendRanges(const Request& request, Response& response, const Content& content,
                    const std::vector<Range>& ranges) {
    // One goes before each range and one after the last. For a single range they stay empty, so
    // the same loop below writes both forms.
    std::vector<std::string> separators(ranges.size() + 1);
    if (ranges.size() > 1) {
        const std::string boundary = encodeHex(randomBytes(16));
        // Replaces the content's own type, which each part now states for itself.
        response.headers.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
        for (size_t i = 0; i < ranges.size(); ++i) {
            separators[i] = fmt::format("{}--{}\r\nContent-Range: {}\r\nContent-Type: {}\r\n\r\n", i > 0 ? "\r\n" : "",
                                        boundary, contentRange(ranges[i], content.size), content.type);
        }
        separators.back() = fmt::format("\r\n--{}--\r\n", boundary);
    }
    // Has to equal exactly what the loop below appends, separators included, because it is
    // announced before the body is read.
    uint64_t total = join(separators, "").size();
    for (const Range& range : ranges) total += range.length;
    response.headers.set("Content-Length", std::to_string(total));
    if (request.method == "HEAD") return {};

    bool started = false;
    const Content::Sink sink = [&](std::string_view piece) -> Result<> {
        response.body += piece;
        if (total <= bufferedSize || response.body.size() < 128 * KiB) return {};
        // Set before the flush, since even a failed one may have sent the head.
        started = true;
        return response.flush();
    };
    for (size_t i = 0; i < ranges.size(); ++i) {
        response.body += separators[i];
        if (ranges[i].length == 0) continue;
        if (const auto outcome = content.read(ranges[i].offset, ranges[i].length, sink); !outcome) {
            // The status can no longer change once a part is out. Aborting closes the connection,
            // so the client sees a body shorter than announced, and success is returned so that
            // the caller does not start another answer.
            response.aborted = started;
            return started ? Result<>() : outcome;
        }
    }
    response.body += separators.back();
    return {};
}

std::string_view typeOfName(std::string_view name) {
    static const std::map<std::string, std::string_view, std::less<>> types{
        {"avif", "image/avif"},
        {"css", "text/css; charset=utf-8"},
        {"gif", "image/gif"},
        {"htm", "text/html; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"ico", "image/vnd.microsoft.icon"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"js", "text/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"mp3", "audio/mpeg"},
        {"mp4", "video/mp4"},
        {"otf", "font/otf"},
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"ttf", "font/ttf"},
        {"txt", "text/plain; charset=utf-8"},
        {"wasm", "application/wasm"},
        {"webm", "video/webm"},
        {"webmanifest", "application/manifest+json"},
        {"webp", "image/webp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"xml", "text/xml; charset=utf-8"},
    };
    // A name without a dot is looked up whole, since `npos + 1` is 0.
    const auto type = types.find(toLower(name.substr(name.rfind('.') + 1)));
    return type != types.end() ? type->second : "application/octet-stream";
}

}  // namespace

Result<> serveContent(const Request& request, Response& response, const Content& content) {
    // HTTP dates have no fractions. A file changed at 12:00:00.7 would otherwise always look newer
    // than the 12:00:00 its client sends back.
    const Time modified = wholeSeconds(content.modified);
    response.headers.set("Last-Modified", formatHttpDate(modified));
    if (const int status = conditionalStatus(request.headers, modified); status != 0) {
        response.status = status;
        return {};
    }
    response.headers.set("Accept-Ranges", "bytes");
    response.headers.set("Content-Type", content.type);

    std::vector<Range> ranges{{0, content.size}};
    // Only the exact date allows a partial answer. Otherwise the client could join pieces of two
    // different versions, so it gets the whole.
    const bool unchanged =
        !request.headers.has("If-Range") || parseHttpDate(request.headers.get("If-Range")) == modified;
    // Empty content is left out because a suffix such as "-5" would give a range of length 0,
    // which `contentRange` cannot express.
    if (request.headers.has("Range") && unchanged && content.size > 0) {
        auto asked = parseRanges(request.headers.get("Range"), content.size);
        if (asked.empty()) {
            response.headers.remove("Cache-Control");
            response.headers.set("Content-Range", fmt::format("bytes */{}", content.size));
            response.fail(416, "invalid range");
            return {};
        }
        uint64_t total = 0;
        for (const Range& range : asked) total += range.length;
        // Ranges that cost more than the whole are answered with the whole.
        if (asked.size() <= maxRanges && total <= content.size) {
            ranges = std::move(asked);
            response.status = 206;
            // With several ranges each part carries its own Content-Range.
            if (ranges.size() == 1) response.headers.set("Content-Range", contentRange(ranges[0], content.size));
        }
    }

    auto sent = sendRanges(request, response, content, ranges);
    if (!sent) {
        // These describe content that the caller's error answer will not hold.
        for (const auto* name : {"Cache-Control", "Content-Range", "Last-Modified"}) response.headers.remove(name);
    }
    return sent;
}

void serveFile(const Request& request, Response& response, const File& file, std::string_view name) {
    const auto read = [&file](uint64_t offset, uint64_t length, const Content::Sink& sink) -> Result<> {
        for (const uint64_t end = offset + length; offset < end;) {
            const std::string piece = TRY(file.read(offset, std::min<uint64_t>(end - offset, 256 * KiB)));
            // The file has shrunk since its size was taken. Without this check `offset` would stop
            // moving and the loop would not end.
            if (piece.empty()) return Error("file was cut short");
            TRY(sink(piece));
            // Advances by what was really read, so a short read is simply continued.
            offset += piece.size();
        }
        return {};
    };
    if (!serveContent(request, response, {std::string(typeOfName(name)), file.size, file.modified, read})) {
        response.notFound();
    }
}

}  // namespace orvane::http
