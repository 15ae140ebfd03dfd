/*
 * Runs the server's sockets on a fixed set of single-threaded event loops and hands each accepted
 * connection to one of them in turn. The acceptor and its pause timer live on the first loop; each
 * connection and parting set is touched on its own loop. Other threads reach this state by posting
 * a function to the loop and waiting for it, which takes the place of locks. Stopping therefore
 * goes in order: no more accepting, then connections, then workers, and the loops last, since
 * posting needs them running.
 */
#include "http/listener.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <deque>
#include <thread>

#include "base/ip_address.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "dns/names.h"
#include "http/connection.h"

namespace orvane::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// One io_context with its thread and the sets that belong to it. Member order matters: the thread
// comes last, so it starts once everything it uses is built, and the sets precede `io`, so they
// are still there while pending handlers are destroyed with it.
struct EventLoop {
    EventLoop() : thread([this] { run(); }) {}

    void run() {
        // An exception from a handler leaves run() but does not stop the context, so it is logged
        // and the loop entered again. The work guard keeps run() from returning when there is
        // nothing to do.
        while (!io.stopped()) {
            try {
                io.run();
            } catch (...) {
                log::error("panic", {{"value", log::currentException()}});
            }
        }
    }

    /// Runs `function` on the loop and waits for it.
    template <class Function>
    void call(Function function) {
        // The task carries an exception over to the waiting caller instead of into the loop.
        // Calling this from the loop's own thread would wait forever, as the task could not start.
        std::packaged_task<void()> task(std::move(function));
        auto done = task.get_future();
        asio::post(io, [task = std::move(task)]() mutable { task(); });
        done.get();
    }

    ConnectionSet connections;
    Partings partings;
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning{io.get_executor()};
    std::thread thread;
};

// The service is declared before the loops and the loops before the acceptor and timer, so each is
// destroyed before what it refers to. A deque builds the loops in place, which their threads need,
// as they hold a pointer to them. Half the processors are rounded up: 5 give 3 loops, and 1 still
// gives one.
class LoopListener final : public Listener {
public:
    LoopListener(Handler handler, const ListenerOptions& options)
        : service_(std::move(handler), options),
          loops_(options.eventLoops > 0 ? options.eventLoops : (processorCount() + 1) / 2),
          acceptor_(loops_.front().io),
          acceptPause_(loops_.front().io) {}

    ~LoopListener() override {
        stopAccepting();
        forEachConnection(&Connection::close);
        // The loops outlive the handlers, which may be waiting for them.
        service_.workers.stop();
        for (EventLoop& loop : loops_) loop.io.stop();
        for (EventLoop& loop : loops_) loop.thread.join();
    }

    Result<> listen(const HostPort& address) {
        error_code failure;
        tcp::resolver resolver(loops_.front().io);
        const auto found = resolver.resolve(address.host.empty() ? "::" : address.host, address.port, failure);
        if (failure) return Error(failure.message());
        // Of a name's addresses, IPv4 is the one that clients can be relied on to try.
        const auto v4 =
            std::ranges::find_if(found, [](const auto& entry) { return entry.endpoint().address().is_v4(); });
        tcp::endpoint endpoint = (v4 != found.end() ? v4 : found.begin())->endpoint();

        acceptor_.open(endpoint.protocol(), failure);
        // An empty host resolves to "::"; where no IPv6 socket can be opened, the IPv4 wildcard
        // address takes its place with the same port.
        if (failure && address.host.empty()) {
            endpoint.address(asio::ip::address_v4::any());
            acceptor_.open(endpoint.protocol(), failure);
        }
        if (!failure) acceptor_.set_option(tcp::acceptor::reuse_address(true), failure);
        if (!failure) acceptor_.bind(endpoint, failure);
        if (!failure) acceptor_.listen(tcp::acceptor::max_listen_connections, failure);
        // Asked of the socket, because port 0 lets the system choose one.
        if (!failure) port_ = acceptor_.local_endpoint(failure).port();
        if (failure) return Error(failure.message());
        loops_.front().call([this] { accept(); });
        return {};
    }

    uint16_t port() const override { return port_; }

    // Idle connections close at once, and busy ones are polled for every 5 ms. The context's end
    // fails this first wait, but merely ends the second one, for partings, which still counts as
    // success.
    Result<> shutdown(const Context& ctx) override {
        stopAccepting();
        forEachConnection(&Connection::closeIfIdle);
        forEachLoop([](EventLoop& loop) {
            for (Parting* parting : Partings(loop.partings)) parting->part();
        });
        while (service_.openConnections > 0) TRY(ctx.sleep(5ms));
        // A WebSocket whose browser does not answer within what is left is cut off with the loops.
        while (isParting() && ctx.sleep(5ms)) {
        }
        return {};
    }

private:
    void accept() {
        // With 3 loops, connections go to 0, 1, 2, 0 and so on. The handler runs on the acceptor's
        // loop, so the connection is created by a post to its own.
        EventLoop& loop = loops_[accepted_++ % loops_.size()];
        acceptor_.async_accept(loop.io, [this, &loop](const error_code& failure, Socket socket) {
            // Closing the acceptor completes the pending accept, and returning here ends the
            // chain.
            if (!acceptor_.is_open()) return;
            if (failure) return pauseAccepting(failure);
            asio::post(loop.io, [this, &loop, socket = std::move(socket)]() mutable {
                std::make_shared<Connection>(std::move(socket), service_, loop.connections, loop.partings)->start();
            });
            accept();
        });
    }

    /// Out of descriptors, most likely: trying again at once would only spin.
    void pauseAccepting(const error_code& failure) {
        log::warn("accept", {{"err", failure.message()}});
        acceptPause_.expires_after(100ms);
        acceptPause_.async_wait([this](const error_code& canceled) {
            if (!canceled) accept();
        });
    }

    void stopAccepting() {
        // Runs a second time when destruction follows shutdown, and then finds the acceptor closed
        // already. Cancelling the timer keeps a paused accept from resuming.
        service_.draining = true;
        loops_.front().call([this] {
            error_code ignored;
            acceptor_.close(ignored);
            acceptPause_.cancel();
        });
    }

    template <class Action>
    void forEachLoop(Action action) {
        for (EventLoop& loop : loops_) loop.call([&loop, &action] { action(loop); });
    }

    void forEachConnection(void (Connection::*action)()) {
        forEachLoop([action](EventLoop& loop) {
            // Walks a copy, since an action may make a connection leave the set.
            for (Connection* connection : ConnectionSet(loop.connections)) (connection->*action)();
        });
    }

    bool isParting() {
        bool parting = false;
        // The loops are visited one after another while this thread waits, so the plain bool is
        // never written by two at once.
        forEachLoop([&parting](EventLoop& loop) { parting = parting || !loop.partings.empty(); });
        return parting;
    }

    Service service_;
    std::deque<EventLoop> loops_;
    tcp::acceptor acceptor_;
    Timer acceptPause_;
    size_t accepted_ = 0;
    uint16_t port_ = 0;
};

}  // namespace

Result<std::unique_ptr<Listener>> Listener::start(std::string_view address, Handler handler,
                                                  const ListenerOptions& options) {
    const std::string attempt = "listen on " + quote(address);
    const auto parts = dns::listenAddress(address);
    if (!parts) return Error("expected host:port").wrap(attempt);
    auto listener = std::make_unique<LoopListener>(std::move(handler), options);
    // On failure the listener is destroyed on return, which joins the loop threads its constructor
    // started.
    TRY(listener->listen(*parts).wrap(attempt));
    return listener;
}

std::unique_ptr<Listener> startMetricsListener(std::string_view address, Handler handler) {
    if (address.empty()) return nullptr;
    auto listener = Listener::start(address, std::move(handler), {noLimit, noLimit, noLimit, noLimit, 1, 8});
    if (!listener) {
        log::error("metrics stopped", {{"err", listener.error().wrap("METRICS_ADDR")}});
        return nullptr;
    }
    log::info("metrics", {{"addr", address}});
    return *std::move(listener);
}

}  // namespace orvane::http
