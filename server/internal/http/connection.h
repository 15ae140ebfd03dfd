#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <unordered_set>

#include "base/worker_pool.h"
#include "http/handoff.h"
#include "http/listener.h"
#include "http/request_parser.h"

/// Private to this package.
namespace orvane::http {

/// What a listener's connections share.
struct Service {
    Service(Handler serve, const ListenerOptions& limits)
        : handler(std::move(serve)), options(limits), workers(limits.maxHandlers) {}

    const Handler handler;
    const ListenerOptions options;
    WorkerPool workers;
    std::atomic<bool> draining{false};
    /// Connections that are open and owe, or may still be asked for, a response.
    std::atomic<size_t> openConnections{0};
    /// Handlers that are blocked until their client sends more, or reads more.
    std::atomic<size_t> waitingHandlers{0};
};

class Connection;
/// The connections of one event loop; touched only by that loop.
using ConnectionSet = std::unordered_set<Connection*>;

/// The bytes of a response, or of one flushed part of it.
struct Output {
    std::string head;
    std::string body;
};

/// One client's socket. Everything runs on the socket's event loop, except the handler and the functions
/// marked as called from it.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Socket socket, Service& service, ConnectionSet& siblings, Partings& partings);

    void start();
    /// Closes it unless the whole head of a request has come and is not yet answered.
    void closeIfIdle();
    void close();

    /// Called from the handler's thread, which they block.
    Result<BodyPiece> receive(size_t wanted);
    Result<> send(Output output);
    /// Called from the handler's thread.
    void setWriteLimit(Duration limit);

private:
    enum class State {
        idle,        ///< Between requests.
        reading,     ///< A head or a small body is arriving.
        handling,    ///< The handler has the request.
        responding,  ///< The last of the response is being written.
        lingering,   ///< Discarding input before closing, so that a reset does not destroy the response.
        closed,
    };
    enum class Afterwards { keepOpen, close };

    struct BodyWaiter {
        size_t wanted;
        std::promise<Result<BodyPiece>> promise;
    };

    /// Moves on as far as the input allows, then reads more if more is wanted.
    void advance();
    void advanceRequest();
    void advanceBody();
    void read();
    void onRead(const boost::system::error_code& failure, size_t count);
    void sendContinueIfOwed();

    void dispatch();
    /// Runs on a worker thread.
    static void serve(std::shared_ptr<Connection> self, Request request, Framing framing);
    /// Around each wait of the handler for its client. Beginning one may close a connection, this one included.
    void beginWait();
    void endWait();
    void refuse(const Error& refusal);
    template <class Callback>
    void write(Output output, Callback written);
    void respond(Output output, Afterwards afterwards, bool warnsWhenUndelivered = false);
    void awaitNextRequest();
    void linger();
    void handOver(HandoffReceiver receiver);
    /// Leaves the listener's books.
    void retire();

    void armTimer();

    Socket socket_;
    const Socket::executor_type loop_;
    Service& service_;
    ConnectionSet& siblings_;
    Partings& partings_;
    std::string clientIP_;
    State state_ = State::idle;
    bool retired_ = false;

    std::vector<char> chunk_;  ///< Where the pending read puts its bytes.
    std::string input_;        ///< Read and not yet parsed.
    bool readPending_ = false;
    bool inputEnded_ = false;
    std::optional<RequestParser> parser_;
    bool continueOwed_ = false;
    std::optional<BodyWaiter> bodyWaiter_;
    std::stop_source cancel_{std::nostopstate};
    Output output_;
    HandoffReceiver receiver_;

    Timer timer_;
    Instant requestStart_;
    Instant waitingSince_ = Instant::max();
    Instant readDeadline_ = Instant::max();
    Instant writeDeadline_ = Instant::max();
    Instant timerDue_ = Instant::max();
};

}  // namespace orvane::http
