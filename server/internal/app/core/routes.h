#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/core/server.h"

/// Plain HTTP routes, and the replies that they share.
namespace orvane::app {

/// {"ok": false, "error": {"code", "message"}}
json::Object apiError(std::string_view code, std::string_view message);

void writeJSONText(http::Response& response, int status, std::string text);

/// Answers with `value`, a record or a `json::Object`, not to be cached.
template <class T = json::Object>
void writeJSON(http::Response& response, int status, const T& value) {
    writeJSONText(response, status, json::encode(value));
}

/// Answers a refusal with its status and the error envelope. Any other error is logged and answered 500.
void writeError(const http::Request& request, http::Response& response, const Error& error);

/// Reads the body strictly into a record, whose slices last as long as the request. The caller words the
/// answer to a failure.
template <class T>
Result<T> readJSON(http::Request& request, size_t limit) {
    return json::decode<T>(TRY(request.readBody(limit)), json::strict);
}

/// Lets the desktop app, and pages served from the person's own machine, draw this response's picture.
void allowDesktopImages(const http::Request& request, http::Response& response);

/// Adds a route (see `http::Router` for patterns). Its handler takes the server, the request and the
/// response; it returns nothing, or a `Result<>` whose error is answered by `writeError`.
template <class Handler>
void route(Server& server, std::string_view pattern, Handler handler) {
    server.routes.add(pattern,
                      [&server, handler = std::move(handler)](http::Request& request, http::Response& response) {
                          if constexpr (std::is_void_v<decltype(handler(server, request, response))>) {
                              handler(server, request, response);
                          } else if (const Result<> outcome = handler(server, request, response); !outcome) {
                              writeError(request, response, outcome.error());
                          }
                      });
}

/// The same, for a handler that takes its area's own state after the server.
template <class State, class Handler>
void route(Server& server, std::string_view pattern, std::shared_ptr<State> state, Handler handler) {
    route(server, pattern, [state, handler](Server& shared, http::Request& request, http::Response& response) {
        return handler(shared, *state, request, response);
    });
}

/// Adds the health check and the e-mail logo.
void registerBasicRoutes(Server& server);

}  // namespace orvane::app
