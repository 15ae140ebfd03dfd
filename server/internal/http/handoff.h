#pragma once

#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <unordered_set>

namespace orvane::http {

/// A socket bound to one event loop. Each loop has one thread, so its handlers need no lock.
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
using Timer =
    boost::asio::basic_waitable_timer<std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>,
                                      Socket::executor_type>;

/// What a browser's socket keeps unsent by default: a few frames.
constexpr int unsentLimit = 16 * 1024;

/// Keeps what waits in the kernel towards a browser, not yet sent, to a few frames: more would only grow stale
/// there, where nothing can be dropped, while the hub would drop old cursors in its place. The socket is writable
/// again below the limit, but tells so only below half of it. The limit is checked before each piece of the
/// kernel's own size is begun, which is up to half the largest window that the peer offered, so a write may leave
/// that much more: see `unsentBytes`.
inline void limitUnsent(Socket& socket, int unsentBytes = unsentLimit) {
    using UnsentLowWater = boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>;
    boost::system::error_code ignored;
    socket.set_option(UnsentLowWater(unsentBytes), ignored);
}

/// What the kernel holds of what was written to the socket and not yet sent; 0 when it cannot tell.
inline size_t unsentBytes(Socket& socket) {
    int unsent = 0;
    if (::ioctl(socket.native_handle(), SIOCOUTQNSD, &unsent) != 0 || unsent < 0) return 0;
    return static_cast<size_t>(unsent);
}

/// A connection after its handoff that can end with a word to its peer: a WebSocket, with a close frame.
class Parting {
public:
    /// Called on its loop when the server shuts down. It ends by itself soon after, within its own limits.
    virtual void part() = 0;

protected:
    ~Parting() = default;
};

/// The partings of one event loop, which each adds itself to and leaves; touched only by that loop.
using Partings = std::unordered_set<Parting*>;

/// A connection that has left the HTTP server's care (see `Response::takeOver`). At shutdown the server waits
/// for the partings among them, and the pending handlers of the others are destroyed with the loop.
struct Handoff {
    Socket socket;
    std::string buffered;  ///< What the client sent after the request.
    Partings& partings;    ///< Of the socket's loop.
};

}  // namespace orvane::http
