#pragma once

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

/// A connection that has left the HTTP server's care (see `Response::takeOver`). The server does not wait
/// for it at shutdown: its pending handlers are destroyed with the loop.
struct Handoff {
    Socket socket;
    std::string buffered;  ///< What the client sent after the request.
};

}  // namespace orvane::http
