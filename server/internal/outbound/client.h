#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/encoding.h"
#include "base/url.h"
#include "http/headers.h"

/// HTTP requests to other servers. A request's whole time limit is its context's. Errors name the host,
/// never the path or the query.
namespace orvane::outbound {

inline constexpr ErrorKind errResponseTooLarge{"response too large"};
/// A limit of the transport itself passed; also recognised as `errDeadlineExceeded`.
inline constexpr ErrorKind errTimeout{"timeout"};

enum class Redirect { follow, stop };

/// Decides on a redirect to `next`, the `count`th of this request. `stop` makes the redirect itself the
/// answer; an error fails the request.
using RedirectPolicy = std::function<Result<Redirect>(const Url& next, int count)>;

/// Follows up to `limit` redirects and fails at the next.
RedirectPolicy followRedirects(int limit);

struct Request {
    std::string method = "GET";
    Url url;
    /// When a redirect leaves the origin, only "Accept", "Accept-Language", "Content-Type" and
    /// "User-Agent" go along, so no key can travel with it.
    http::Headers headers;
    std::string_view body;  ///< Outlives the call, and the stream.
    /// Counted after decompression. Nothing beyond it is ever held in memory.
    size_t maxBodySize = 32 * MiB;
    RedirectPolicy redirects;  ///< Without one, no redirect is followed.
};

struct Response {
    int status = 0;
    http::Headers headers;
    Url url;  ///< After redirects.
    std::string body;
    bool truncated = false;  ///< There was more than `maxBodySize`; see `Client::fetchPrefix`.

    bool ok() const { return status >= 200 && status < 300; }
};

/// An answer whose body is read as it arrives. Destroying it early closes the connection. For one thread.
class Stream {
public:
    Stream(Stream&&) noexcept;
    ~Stream();

    /// Status, headers and address; its `body` stays empty.
    const Response& head() const;
    /// Waits for more of the body; empty at its end. Once `maxBodySize` bytes have been given and more
    /// follow, fails with `errResponseTooLarge`.
    Result<std::string> read();
    /// The head with the rest of the body, which is cut at `maxBodySize` and then marked `truncated`.
    Result<Response> readPrefix();

private:
    friend class Client;
    class Transfer;
    explicit Stream(std::unique_ptr<Transfer> transfer);
    std::unique_ptr<Transfer> transfer_;
};

enum class Reach {
    anywhere,    ///< For peers that the operator configured.
    publicOnly,  ///< For addresses that outside content chose: each resolved address is checked.
};

enum class Compression { accept, none };

struct ClientOptions {
    Reach reach = Reach::anywhere;
    Compression compression = Compression::accept;
    Duration connectLimit = 30s;          ///< Connecting and the TLS handshake.
    std::optional<Duration> headerLimit;  ///< From the end of the request to the answer's head.
    std::string trustedRootsFile;         ///< In place of the system's roots.
};

/// The options for requests made on behalf of outside content.
ClientOptions publicTransport();

class SessionPool;

/// Keeps connections open for a minute between requests. Safe from any thread; copies share them.
class Client {
public:
    explicit Client(ClientOptions options = {});

    /// Returns when the answer's head has arrived.
    Result<Stream> open(const Context& ctx, Request request) const;
    /// The whole answer, whatever its status; a longer body than allowed is `errResponseTooLarge`.
    Result<Response> fetch(const Context& ctx, Request request) const;
    /// Like `fetch`, but a longer body is cut and marked `truncated`.
    Result<Response> fetchPrefix(const Context& ctx, Request request) const;

private:
    std::shared_ptr<SessionPool> pool_;
};

}  // namespace orvane::outbound
