/*
 * Serves the pages that phones open, from files built into the program, and checks the ids that
 * phones send.
 */
#include "app/presenting/phone_pages.h"

#include <fmt/core.h>
#include <re2/re2.h>

namespace orvane::app {
namespace {

// The handler keeps views, so the bytes must outlive the route; each response gets its own copy.
http::Handler serveLiveFile(std::string_view bytes, std::string_view contentType) {
    return [bytes, contentType](http::Request&, http::Response& response) {
        response.headers.set("Cache-Control", "no-cache");
        response.send(200, contentType, std::string(bytes));
    };
}

}  // namespace

void mountPhonePage(Server& server, std::string_view path, const PhonePage& page) {
    const auto add = [&](std::string_view below, http::Handler handler) {
        server.routes.add(fmt::format("GET {}{}", path, below), std::move(handler));
    };
    // The page answers with and without a slash at the end.
    for (const std::string_view below : {"", "/{$}"}) add(below, serveLiveFile(page.html, "text/html; charset=utf-8"));
    add("/app.js", serveLiveFile(page.script, "text/javascript; charset=utf-8"));
    add("/app.css", serveLiveFile(page.style, "text/css; charset=utf-8"));
}

bool isClientId(std::string_view text) {
    // Compiled once, at the first call. The whole text must match, so 7 or 65 characters are
    // refused.
    static const RE2 clientIDPattern("[A-Za-z0-9_-]{8,64}");
    return RE2::FullMatch(text, clientIDPattern);
}

}  // namespace orvane::app
