/*
 * Parses the input as one HTTP request and, if it is complete, runs its parts through the path,
 * form, cookie, URL and range readers.
 */
#include "base/encoding.h"
#include "base/text.h"
#include "fuzzer.h"
#include "http/content.h"
#include "http/form.h"
#include "http/request_parser.h"

// The input is a request. Its path, form, ranges and "Origin" go through our own readers.
void orvane::fuzz(std::string_view input) {
    http::RequestParser parser;
    std::string unread(input);
    if (!parser.consume(unread) || !parser.isDone()) return;
    http::Request& request = parser.request;
    request.received.bytes = parser.body;

    const std::string clean = cleanPath(request.path);
    // Cleaning a clean path again must change nothing.
    INVARIANT(clean.starts_with('/') && !clean.contains("//") && !clean.contains("/../") && cleanPath(clean) == clean);
    ignore(http::readForm(request, MiB));
    request.cookie("name");

    if (const auto url = Url::parse(request.headers.get("Origin")); url && url->isHttp()) {
        // A URL written out again must parse, and keep its origin.
        INVARIANT(Url::parse(url->text()).value().origin() == url->origin());
        ignore(url->resolve(request.rawQuery()));
    }

    http::Response response;
    const auto read = [](uint64_t offset, uint64_t length, const http::Content::Sink& sink) {
        // Written as a subtraction so that a huge length cannot wrap around: offset 60 allows at
        // most 40 bytes.
        INVARIANT(offset < 100 && length <= 100 - offset);
        return sink(std::string(length, 'x'));
    };
    INVARIANT(http::serveContent(request, response, {.size = 100, .read = read}).has_value());
}
