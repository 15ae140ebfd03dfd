/*
 * Frames one response as HTTP/1.1 bytes. The first call to `part` or `last` builds the head and
 * fixes how the client finds the body's end: a length, chunks or the closing of the connection.
 * Later calls follow that choice through the members that `head` set, so the head must be made
 * before any body is framed.
 */
#include "http/response_writer.h"

#include <fmt/core.h>

#include <boost/beast/http/status.hpp>

#include "base/log.h"
#include "base/text.h"

namespace orvane::http {
namespace {

// Formats the date again only when the second changes. Each thread has its own copy, so no lock is
// needed; the reference shows a new text after a later call on that thread.
const std::string& currentDate() {
    thread_local Time second;
    thread_local std::string text;
    if (const Time now = wholeSeconds(systemClock().now()); now != second) {
        second = now;
        text = formatHttpDate(now);
    }
    return text;
}

}  // namespace

std::string ResponseWriter::head(Response& response, Length length) {
    // Comes before the status is read, since the refusal replaces it.
    if (!response.headers.isSafe()) {
        log::error("unsafe response header refused");
        response.headers = {};
        response.fail(500, "Internal Server Error");
    }
    const bool neverHasBody = response.status == 204 || response.status == 304;
    bodiless_ = neverHasBody || framing_.isHead;

    std::string text;
    text.reserve(1024);
    const auto addLine = [&text](std::string_view name, std::string_view value) {
        text.append(name).append(": ").append(value).append("\r\n");
    };
    const std::string_view reason = obsolete_reason(static_cast<boost::beast::http::status>(response.status));
    text.append("HTTP/1.1 ").append(std::to_string(response.status)).append(" ").append(reason).append("\r\n");
    for (const auto& [name, value] : response.headers) addLine(name, value);
    addLine("Date", currentDate());
    // A page that framed an answer without a policy, even a bare error, could use it to escape its own.
    if (!response.headers.has("Content-Security-Policy")) {
        addLine("Content-Security-Policy", "sandbox; default-src 'none'; frame-ancestors 'none'");
    }
    if (!response.body.empty() && !response.headers.has("Content-Type")) {
        addLine("Content-Type", "text/plain; charset=utf-8");
    }

    if (response.headers.has("Content-Length")) {
        // The loop above has already written this header. Without a body nothing is counted, or a
        // HEAD answer would seem to owe its whole length.
        if (!bodiless_) bytesOwed_ = parseInteger(response.headers.get("Content-Length"));
    } else if (length == Length::known) {
        // An empty body under HEAD may just mean that the handler skipped it, so no length of 0 is
        // claimed.
        const bool unknown = framing_.isHead && response.body.empty();
        if (!neverHasBody && !unknown) addLine("Content-Length", std::to_string(response.body.size()));
    } else if (!bodiless_) {
        chunked_ = framing_.isHttp11;
        // HTTP/1.0 has no chunks, so the end of the connection ends the body. This must precede
        // the "Connection" line below.
        chunked_ ? addLine("Transfer-Encoding", "chunked") : closeAfterwards();
    }
    if (!framing_.keepAlive || !framing_.isHttp11) addLine("Connection", framing_.keepAlive ? "keep-alive" : "close");
    text += "\r\n";
    return text;
}

Output ResponseWriter::take(Response& response, Length length) {
    Output output;
    if (!std::exchange(started_, true)) output.head = head(response, length);
    output.body = std::exchange(response.body, {});
    if (bodiless_) output.body.clear();
    // Goes below zero when too much is sent: 10 declared, then parts of 4 and 8, leaves -2, and
    // `last` closes for that too.
    if (bytesOwed_) *bytesOwed_ -= std::ssize(output.body);
    // An empty part gets no chunk, because a chunk of size 0 would end the body. The size is in
    // hex, so 26 bytes are announced as "1a".
    if (chunked_ && !output.body.empty()) {
        output.head += fmt::format("{:x}\r\n", output.body.size());
        output.body += "\r\n";
    }
    return output;
}

Output ResponseWriter::part(Response& response) { return take(response, Length::open); }

Output ResponseWriter::last(Response& response) {
    Output output = take(response, Length::known);
    if (chunked_) output.body += "0\r\n\r\n";
    // After a body of the wrong length the client could not find the next response.
    if (bytesOwed_.value_or(0) != 0) closeAfterwards();
    return output;
}

}  // namespace orvane::http
