#pragma once

#include <netinet/tcp.h>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace orvane::http {

/// A socket bound to one event loop. Each loop has one thread, so its handlers need no lock.
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
using Timer =
    boost::asio::basic_waitable_timer<std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>,
                                      Socket::executor_type>;

/// Keeps what waits in the kernel towards a browser, not yet sent, to a few frames: more would only grow stale
/// there, where nothing can be dropped, while the hub would drop old cursors in its place.
inline void limitUnsent(Socket& socket) {
    constexpr int unsentBytes = 16 * 1024;
    using UnsentLowWater = boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>;
    boost::system::error_code ignored;
    socket.set_option(UnsentLowWater(unsentBytes), ignored);
}

/// A connection that has left the HTTP server's care (see `Response::takeOver`). The server does not wait
/// for it at shutdown: its pending handlers are destroyed with the loop.
struct Handoff {
    Socket socket;
    std::string buffered;  ///< What the client sent after the request.
};

}  // namespace orvane::http
