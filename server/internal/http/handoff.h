#pragma once

#include <netinet/tcp.h>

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

/// Keeps what waits in the kernel towards a browser, not yet sent, to a few frames: more would only grow stale
/// there, where nothing can be dropped, while the hub would drop old cursors in its place.
inline void limitUnsent(Socket& socket, int unsentBytes = 16 * 1024) {
    using UnsentLowWater = boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>;
    boost::system::error_code ignored;
    socket.set_option(UnsentLowWater(unsentBytes), ignored);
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
