/*
 * Carries one client's socket through its requests: reading, running the handler on a worker
 * thread, writing the answer, then waiting for the next request or closing. `advance` drives the
 * state machine on the event loop and is called again after input, a finished response or a
 * handler's demand for body. The handler's thread never touches the socket: `receive` and `send`
 * post to the loop and block on a future, which the loop has to answer even when the connection
 * closes. `close` may be called from any state and does its work once.
 */
#include "http/connection.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "base/encoding.h"
#include "base/ip_address.h"
#include "base/log.h"
#include "http/response_writer.h"

namespace orvane::http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using std::chrono::steady_clock;

/// A body up to this size is read before a handler gets a thread, and no more is ever read ahead.
constexpr size_t smallBody = 128 * KiB;
constexpr size_t smallChunk = 4 * KiB;
constexpr size_t largeChunk = 64 * KiB;
constexpr Duration lingerLimit = 5s;

// `noLimit` becomes the far end of time, which the `std::min` in `armTimer` passes over.
Instant deadlineAfter(Instant start, Duration limit) { return limit == noLimit ? Instant::max() : start + limit; }

Error clientGone() { return Error(errCanceled, "client connection closed"); }

void warnUndelivered(std::string_view reason) { log::warn("write response", {{"err", reason}}); }

/// A running handler's side of its connection.
class HandlerTransport final : public Transport {
public:
    HandlerTransport(Connection& connection, Framing framing) : writer(framing), connection_(connection) {}

    Result<BodyPiece> receive(size_t wanted) override { return connection_.receive(wanted); }
    Result<> flush(Response& response) override { return connection_.send(writer.part(response)); }
    void setWriteLimit(Duration limit) override { connection_.setWriteLimit(limit); }

    ResponseWriter writer;

private:
    Connection& connection_;
};

}  // namespace

Connection::Connection(Socket socket, Service& service, ConnectionSet& siblings, Partings& partings)
    : socket_(std::move(socket)),
      loop_(socket_.get_executor()),
      service_(service),
      siblings_(siblings),
      partings_(partings),
      timer_(loop_) {}

void Connection::start() {
    // Entered before anything can fail, because `close` ends in `retire`, which takes the
    // connection off both counts without asking whether it was on them.
    siblings_.insert(this);
    ++service_.openConnections;

    error_code failure;
    const auto peer = socket_.remote_endpoint(failure);
    if (!failure) socket_.set_option(asio::ip::tcp::no_delay(true), failure);
    if (!failure) socket_.set_option(asio::socket_base::keep_alive(true), failure);
    const auto address = IpAddress::of(peer.data());
    if (failure || !address || service_.draining) return close();
    clientIP_ = address->text();

    readDeadline_ = deadlineAfter(steady_clock::now(), service_.options.headerLimit);
    armTimer();
    advance();
}

void Connection::advance() {
    // The header limit starts anew with the first byte and replaces the idle limit. With a limit
    // of 10 s and a first byte 8 s after connecting, the head may take until 18 s.
    if (state_ == State::idle && !input_.empty()) {
        state_ = State::reading;
        parser_.emplace();
        requestStart_ = steady_clock::now();
        readDeadline_ = deadlineAfter(requestStart_, service_.options.headerLimit);
    }
    // The order lets one call go through several states: a request that is complete in `input_` is
    // begun, parsed and dispatched here without another read.
    if (state_ == State::reading) advanceRequest();
    if (state_ == State::handling) advanceBody();
    if (state_ == State::lingering) input_.clear();
    if (inputEnded_ && (state_ == State::idle || state_ == State::lingering)) close();
    // The steps above may have closed the connection, and neither a timer nor a read may be
    // started after that.
    if (state_ == State::closed) return;

    armTimer();
    // Reading goes on while the handler runs: that is how a client's leaving is noticed.
    if (!readPending_ && !inputEnded_ && input_.size() < smallBody) read();
}

void Connection::advanceRequest() {
    // Noted before parsing, so that the step below runs once, when the head becomes complete.
    const bool hadHead = parser_->hasHead();
    if (const auto parsed = parser_->consume(input_); !parsed) return refuse(parsed.error());
    if (!hadHead && parser_->hasHead()) {
        // Counted from the first byte of the request, so a slow head uses up time meant for the
        // body.
        readDeadline_ = deadlineAfter(requestStart_, service_.options.readLimit);
        writeDeadline_ = deadlineAfter(steady_clock::now(), service_.options.writeLimit);
        continueOwed_ = parser_->expectsContinue();
    }
    // A body with a declared length above 128 KiB goes to the handler as soon as its head is
    // parsed. One without a declared length is judged by what has arrived, and goes once that
    // exceeds 128 KiB.
    const bool isLarge = parser_->request.contentLength.value_or(parser_->body.size()) > smallBody;
    if (parser_->isDone() || isLarge) return dispatch();
    if (inputEnded_) return refuse(Error::refusal("BAD_REQUEST", "400 Bad Request"));
    sendContinueIfOwed();
}

void Connection::advanceBody() {
    // A client that ends its input counts as gone, and the handler learns of it through its
    // context.
    if (inputEnded_) cancel_.request_stop();
    if (!bodyWaiter_) return;

    const auto answer = [this](Result<BodyPiece> piece) {
        endWait();
        std::exchange(bodyWaiter_, std::nullopt)->promise.set_value(std::move(piece));
    };
    // What has arrived is parsed before `inputEnded_` is looked at, so a body whose last bytes
    // came just before the end is still delivered whole.
    if (!parser_->consume(input_)) return answer(Error("malformed request body"));
    if (parser_->isDone()) readDeadline_ = Instant::max();
    if (parser_->isDone() || parser_->body.size() >= bodyWaiter_->wanted) {
        return answer(BodyPiece{std::exchange(parser_->body, {}), parser_->isDone()});
    }
    if (inputEnded_) return answer(clientGone());
    sendContinueIfOwed();
}

void Connection::sendContinueIfOwed() {
    if (!std::exchange(continueOwed_, false)) return;
    // Nothing else is being written, so these few bytes fit at once unless the client is not reading.
    constexpr std::string_view line = "HTTP/1.1 100 Continue\r\n\r\n";
    const ssize_t sent = ::send(socket_.native_handle(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // After a partial line nothing valid could follow, so the connection is given up.
    if (sent != std::ssize(line)) close();
}

void Connection::read() {
    // The large buffer is kept for connections that are receiving a body or being drained; others
    // make do with 4 KiB.
    const bool bulk = bodyWaiter_ || state_ == State::lingering;
    if (const size_t size = bulk ? largeChunk : smallChunk; chunk_.size() != size) chunk_ = std::vector<char>(size);
    readPending_ = true;
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](const error_code& failure, size_t count) {
        self->onRead(failure, count);
    });
}

void Connection::onRead(const error_code& failure, size_t count) {
    readPending_ = false;
    input_.append(chunk_.data(), count);
    // Comes before the check for failure, since the failure is then usually the cancellation that
    // `handOver` asked for and not the client's end. Bytes that came with it are already in
    // `input_`.
    if (receiver_) return handOver(std::exchange(receiver_, nullptr));
    if (failure) inputEnded_ = true;
    advance();
}

void Connection::dispatch() {
    state_ = State::handling;
    if (parser_->isDone()) readDeadline_ = Instant::max();
    cancel_ = std::stop_source();

    Request request = std::move(parser_->request);
    request.ctx = Context(cancel_.get_token());
    request.clientIP = clientIP_;
    // The handler starts with what has been read. If that is not the last piece, it fetches the
    // rest through `receive`.
    request.received = {std::exchange(parser_->body, {}), parser_->isDone()};
    service_.workers.submit(
        [self = shared_from_this(), request = std::move(request), framing = parser_->framing()]() mutable {
            serve(std::move(self), std::move(request), framing);
        });
}

void Connection::serve(std::shared_ptr<Connection> self, Request request, Framing framing) {
    HandlerTransport transport(*self, framing);
    // The transport lives on this stack, so the pointers to it hold only until `serve` returns.
    request.transport = &transport;
    Response response{.transport = &transport};
    Output output;
    try {
        self->service_.handler(request, response);
        // The unread rest of a body would otherwise be parsed as the next request.
        if (!request.received.last || self->service_.draining) transport.writer.closeAfterwards();
        if (!response.takeOver) output = transport.writer.last(response);
    } catch (...) {
        log::error("panic", {{"path", request.path}, {"value", log::currentException()}});
        response.aborted = true;
    }

    // The reference moves to the loop, so that the socket is never destroyed on this thread.
    const auto loop = self->loop_;
    asio::post(loop, [self = std::move(self), output = std::move(output), aborted = response.aborted,
                      warns = response.warnsWhenUndelivered, receiver = std::move(response.takeOver),
                      keepAlive = transport.writer.keepsAlive()]() mutable {
        if (warns && !aborted && self->state_ == State::closed) warnUndelivered("the client went away");
        if (aborted || self->state_ == State::closed) return self->close();
        if (receiver) return self->handOver(std::move(receiver));
        self->respond(std::move(output), keepAlive ? Afterwards::keepOpen : Afterwards::close, warns);
    });
}

// A large body, or a long response, holds a thread for as long as its client dawdles. Such clients may not
// have the last quarter of the threads: past that, each new wait ends the oldest one on its loop.
void Connection::beginWait() {
    waitingSince_ = steady_clock::now();
    // With 16 handlers 12 may wait, and the thirteenth wait closes a connection.
    if (++service_.waitingHandlers <= service_.options.maxHandlers * 3 / 4) return;
    // Connections that are not waiting hold `Instant::max()`, and this one has just been given a
    // time, so the minimum is a waiting one. Closing it lowers the count through `endWait`.
    std::ranges::min(siblings_, {}, &Connection::waitingSince_)->close();
}

void Connection::endWait() {
    // Does nothing when no wait is running, so `close` and the end of a write may both call it and
    // the count still falls once for each wait.
    if (std::exchange(waitingSince_, Instant::max()) != Instant::max()) --service_.waitingHandlers;
}

// Must not be called on the loop, which would then block on an answer that only it can give.
Result<BodyPiece> Connection::receive(size_t wanted) {
    BodyWaiter waiter{wanted, {}};
    auto piece = waiter.promise.get_future();
    asio::post(loop_, [self = shared_from_this(), waiter = std::move(waiter)]() mutable {
        if (self->state_ == State::closed) return waiter.promise.set_value(clientGone());
        // Stored before `beginWait`, which may close this very connection. `close` then finds the
        // waiter and answers it; otherwise the handler's thread would stay blocked.
        self->bodyWaiter_ = std::move(waiter);
        self->beginWait();
        self->advance();
    });
    return piece.get();
}

template <class Callback>
void Connection::write(Output output, Callback written) {
    continueOwed_ = false;
    // An asynchronous write only refers to its buffers, so the bytes have to stay in a member
    // until it completes. There is room for one write at a time: `send` blocks the handler, and
    // the final response follows after the handler has returned.
    output_ = std::move(output);
    const std::array buffers{asio::buffer(output_.head), asio::buffer(output_.body)};
    asio::async_write(
        socket_, buffers,
        [self = shared_from_this(), written = std::move(written)](const error_code& failure, size_t) mutable {
            std::ignore = std::exchange(self->output_, {});
            // Closes before the callback runs, because callbacks judge the outcome by `state_`.
            if (failure) self->close();
            written(failure);
        });
}

Result<> Connection::send(Output output) {
    std::promise<bool> promise;
    auto stillOpen = promise.get_future();
    asio::post(loop_, [self = shared_from_this(), output = std::move(output), promise = std::move(promise)]() mutable {
        if (self->state_ == State::closed) return promise.set_value(false);
        // If this closes the connection itself, the write below fails on the closed socket and its
        // callback still answers the promise.
        self->beginWait();
        self->write(std::move(output), [self, promise = std::move(promise)](const error_code&) mutable {
            self->endWait();
            promise.set_value(self->state_ != State::closed);
        });
    });
    if (!stillOpen.get()) return clientGone();
    return {};
}

void Connection::setWriteLimit(Duration limit) {
    // The deadline is computed on the caller's thread, so time spent in the loop's queue does not
    // extend it.
    asio::post(loop_, [self = shared_from_this(), deadline = deadlineAfter(steady_clock::now(), limit)] {
        self->writeDeadline_ = deadline;
        self->armTimer();
    });
}

void Connection::refuse(const Error& refusal) {
    Response response;
    response.fail(refusal.httpStatus(), refusal.message());
    // After input that does not parse there is no telling where the next request begins, hence the
    // close.
    respond(ResponseWriter(Framing{}).last(response), Afterwards::close);
}

void Connection::respond(Output output, Afterwards afterwards, bool warnsWhenUndelivered) {
    state_ = State::responding;
    // A bare `this` is enough, since the handler in `write` holds a reference while it makes this
    // call.
    write(std::move(output), [this, afterwards, warnsWhenUndelivered](const error_code& failure) {
        if (failure && warnsWhenUndelivered) warnUndelivered(failure.message());
        if (state_ == State::closed) return;
        afterwards == Afterwards::keepOpen && !service_.draining ? awaitNextRequest() : linger();
        // Bytes of a following request may already be in `input_`; they are taken up here without
        // waiting for a read.
        advance();
    });
}

void Connection::awaitNextRequest() {
    state_ = State::idle;
    parser_.reset();
    readDeadline_ = deadlineAfter(steady_clock::now(), service_.options.idleLimit);
    writeDeadline_ = Instant::max();
}

void Connection::linger() {
    error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
    state_ = State::lingering;
    readDeadline_ = steady_clock::now() + lingerLimit;
    // The response is out, so a lingering connection no longer counts as open.
    retire();
}

void Connection::handOver(HandoffReceiver receiver) {
    if (state_ == State::closed) return;
    if (readPending_) {
        // The read may already have taken bytes; `onRead` collects them and comes back here.
        receiver_ = std::move(receiver);
        error_code ignored;
        socket_.cancel(ignored);
        return;
    }
    // Socket and unparsed input leave first. The `close` after that finds an empty socket, so it
    // only settles the books and the client stays connected for the receiver.
    Handoff handoff{std::move(socket_), std::move(input_), partings_};
    close();
    receiver(std::move(handoff));
}

void Connection::retire() {
    // `linger` and `close` both come here, and the counter may fall only once.
    if (std::exchange(retired_, true)) return;
    siblings_.erase(this);
    --service_.openConnections;
}

void Connection::closeIfIdle() {
    if (state_ == State::idle || (state_ == State::reading && !parser_->hasHead())) close();
}

void Connection::close() {
    // The state changes first, so that whatever runs from here on, pending callbacks included,
    // sees a closed connection.
    if (std::exchange(state_, State::closed) == State::closed) return;
    error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
    cancel_.request_stop();
    endWait();
    if (bodyWaiter_) std::exchange(bodyWaiter_, std::nullopt)->promise.set_value(clientGone());
    retire();
}

// Deadlines move with every request, nearly always further away. The timer is set again only when one
// comes closer, and otherwise looks once more when it fires.
void Connection::armTimer() {
    const Instant due = std::min(readDeadline_, writeDeadline_);
    if (due >= timerDue_ || state_ == State::closed) return;
    timerDue_ = due;
    timer_.expires_at(due);
    timer_.async_wait([self = shared_from_this()](const error_code& canceled) {
        if (canceled) return;
        self->timerDue_ = Instant::max();
        if (steady_clock::now() >= std::min(self->readDeadline_, self->writeDeadline_)) return self->close();
        // If the timer was set for second 10 and the deadline has since moved to 40, it fires at
        // 10, finds nothing overdue and is set for 40.
        self->armTimer();
    });
}

}  // namespace orvane::http
