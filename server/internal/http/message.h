#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/url.h"
#include "http/headers.h"

/// A request and its response belong to the one thread that runs their handler.
namespace orvane::http {

inline constexpr ErrorKind errBodyTooLarge{"request body too large"};

struct Response;
struct Handoff;
using HandoffReceiver = std::function<void(Handoff&&)>;

struct BodyPiece {
    std::string bytes;
    bool last = true;
};

/// How a handler reaches its connection. The calls block the handler, never an event loop.
class Transport {
public:
    /// The next part of the request's body: at least `wanted` bytes, unless the body ends first.
    virtual Result<BodyPiece> receive(size_t wanted) = 0;
    virtual Result<> flush(Response& response) = 0;
    virtual void setWriteLimit(Duration limit) = 0;

protected:
    ~Transport() = default;
};

struct Request {
    /// Ends when the client goes away or the response's write limit passes.
    Context ctx;
    std::string method;
    std::string target;  ///< The path and query as received.
    std::string path;    ///< Decoded; what middleware and routes see. Never holds NUL.
    std::string host;    ///< With its port, as received.
    std::string clientIP;
    Headers headers;
    std::optional<uint64_t> contentLength;
    std::vector<std::pair<std::string_view, std::string>> pathValues;

    std::string_view rawPath() const;
    std::string_view rawQuery() const;
    Query query() const { return Query::parse(rawQuery()); }
    /// What the route's {name} matched; empty when it has no such name.
    std::string_view pathValue(std::string_view name) const;
    /// The value of the first cookie of that name; empty when there is none.
    std::string_view cookie(std::string_view name) const;

    /// The whole body, which lives as long as the request, or `errBodyTooLarge`. A handler that answers
    /// without reading a large body never receives it.
    Result<std::string_view> readBody(size_t limit);
    /// Takes the next part of a body that is too large to hold; empty at its end.
    Result<std::string> readSome();

    /// The server's side: what has arrived, and where the rest comes from.
    BodyPiece received;
    Transport* transport = nullptr;
};

/// Sent when the handler returns, unless it was flushed before. HEAD responses lose their body on the way.
struct Response {
    int status = 200;
    Headers headers;
    std::string body;

    void send(int code, std::string_view contentType, std::string bytes);
    /// `text` and a line feed, as plain text.
    void fail(int code, std::string_view text);
    void notFound() { fail(404, "404 page not found"); }
    void redirect(int code, std::string_view location);
    void setCookie(const Cookie& cookie) { headers.add("Set-Cookie", cookie.text()); }

    /// Sends the head, if that has not happened, and what `body` holds, which it empties. The body is
    /// chunked unless "Content-Length" is set. Fails once the client is gone.
    Result<> flush() { return transport->flush(*this); }
    /// Allows `limit` from now to finish this response, in place of the server's own limit.
    void setWriteLimit(Duration limit) const { transport->setWriteLimit(limit); }

    /// Set it to cut the connection, so that a response that broke off cannot pass for a whole one.
    bool aborted = false;
    /// Set it to log a warning, "write response", when the client goes before the response reaches it.
    bool warnsWhenUndelivered = false;
    /// Set it to receive the connection on its event loop, free of all time limits, in place of a
    /// response. See "http/handoff.h".
    HandoffReceiver takeOver;

    Transport* transport = nullptr;
};

using Handler = std::function<void(Request&, Response&)>;

}  // namespace orvane::http
