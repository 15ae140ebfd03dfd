#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "http/message.h"

namespace orvane::http {

inline constexpr Duration noLimit = Duration::max();

struct ListenerOptions {
    Duration headerLimit = 10s;  ///< For a request's head.
    Duration readLimit = 120s;   ///< For a whole request.
    Duration writeLimit = 120s;  ///< From the end of the request's head to the end of the response.
    Duration idleLimit = 120s;   ///< Between requests.
    unsigned eventLoops = 0;     ///< Zero: one for every two processors.
    size_t maxHandlers = 2048;   ///< How many handlers may run at once, each on a thread.
};

/// An HTTP/1.1 server. A few event loops own the sockets, read heads and small bodies and write
/// responses, so slow clients cost no thread; handlers run on worker threads and may block. When three
/// quarters of those wait for clients to send or read something large, the longest waits are cut off.
class Listener {
public:
    /// Serves on "host:port" until it is destroyed. The host is a name, an address or empty for every address;
    /// port 0 is a free one.
    /// Whatever `handler` refers to outlives the listener.
    static Result<std::unique_ptr<Listener>> start(std::string_view address, Handler handler,
                                                   const ListenerOptions& options = {});

    /// Cuts what is still open, waits for the handlers and ends the event loops.
    virtual ~Listener() = default;

    virtual uint16_t port() const = 0;

    /// Stops accepting, closes idle connections and WebSockets, the latter with 1001 "going away", and waits
    /// for requests in flight, or fails when the context ends first; and for those WebSockets' ends while the
    /// context lasts.
    virtual Result<> shutdown(const Context& ctx) = 0;
};

/// Serves `handler` without time limits on `address`, the setting METRICS_ADDR. Null when that is empty, or
/// cannot be bound, which is logged and stops nothing; the address is logged only once it is bound.
std::unique_ptr<Listener> startMetricsListener(std::string_view address, Handler handler);

}  // namespace orvane::http
