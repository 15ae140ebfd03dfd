#include "http/websocket.h"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "http/handoff.h"

namespace orvane::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using std::chrono::steady_clock;

using Handshake = beast::http::request<beast::http::empty_body>;
using MakePeer = std::function<std::unique_ptr<WebSocketPeer>(Wake)>;

/// What is not urgent leaves a busy socket on this beat. All sockets share it, so that an event loop wakes once
/// for all of them.
constexpr Duration beat = 30ms;
constexpr size_t keptBufferSize = 2048;
/// A message goes out in frames of this size, so that a close frame can follow soon after any of them. Each
/// frame is a write, so smaller ones cost an event loop more when a crowd is sent a list: with 16 KiB, a crowd of
/// 3,000 leaving a room delayed other requests on the same loops by up to 130 ms, with 32 KiB up to 70 ms.
constexpr size_t frameSize = 32 * 1024;
constexpr CloseFrame tooFarBehind{1013, "too far behind"};
/// So that a browser can tell a restart from a broken network, and come back.
constexpr CloseFrame goingAway{1001, "going away"};

class WebSocket;

/// The beat of one event loop: the sockets that have something not urgent to write join it from any thread,
/// and it writes them all at once. One timer and one wake of the loop for each beat cost it less than one of
/// each for every socket, which is most of what a cursor move costs.
class Beat final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;  // NOLINT(*-avoid-non-const-global-variables)

    explicit Beat(asio::io_context& loop) : service(loop), loop_(loop), timer_(loop.get_executor()) {}

    void join(std::weak_ptr<WebSocket> socket) {
        {
            const std::lock_guard lock(mutex_);
            joined_.push_back(std::move(socket));
            if (joined_.size() > 1) return;
        }
        // The first since the last beat sets the next one.
        asio::post(loop_, [this] {
            const Instant now = steady_clock::now();
            timer_.expires_at(now + beat - now.time_since_epoch() % beat);
            timer_.async_wait([this](const error_code& canceled) {
                if (!canceled) tick();
            });
        });
    }

private:
    void shutdown() override {
        const std::lock_guard lock(mutex_);
        joined_.clear();
    }

    void tick();

    asio::io_context& loop_;
    Timer timer_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<WebSocket>> joined_;
    std::vector<std::weak_ptr<WebSocket>> due_;  ///< The loop's own.
};

class WebSocket final : public Parting, public std::enable_shared_from_this<WebSocket> {
public:
    WebSocket(Socket socket, const WebSocketOptions& options, Partings& partings)
        : loop_(socket.get_executor()),
          stream_(std::move(socket)),
          options_(options),
          partings_(partings),
          watchdog_(loop_),
          beat_(asio::use_service<Beat>(loop_.context())) {
        partings_.insert(this);
    }

    ~WebSocket() { partings_.erase(this); }

    /// What waits for the browser is not written: it would be lost at the end anyway, and the process is ending.
    void part() override {
        if (ended_ || closing_) return;
        if (!peer_) return end();
        peerClosed_ = true;
        close(goingAway);
    }

    void accept(const Handshake& handshake, MakePeer makePeer) {
        stream_.read_message_max(options_.maxMessageSize);
        stream_.auto_fragment(true);
        stream_.write_buffer_bytes(frameSize);
        limitUnsent(stream_.next_layer());
        stream_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& answer) { answer.set(beast::http::field::server, "Orvane"); }));
        stream_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) pongDue_.reset();
        });
        *lastWrite_ = steady_clock::now();
        pingDue_ = lastWrite_->load() + options_.pingPeriod;
        writing_ = true;
        watch();
        stream_.async_accept(handshake,
                             [self = shared_from_this(), makePeer = std::move(makePeer)](const error_code& failure) {
                                 if (failure || self->ended_) return self->end();
                                 self->peer_ = makePeer(self->waker());
                                 self->writing_ = false;
                                 self->write();
                                 self->read();
                             });
    }

private:
    Wake waker() {
        return [weak = weak_from_this(), lastWrite = lastWrite_, &loopBeat = beat_](Urgency urgency) {
            if (weak.expired()) return;
            // A socket that has been quiet for a while writes at once, a busy one on the next beat.
            if (urgency == Urgency::soon && steady_clock::now() - lastWrite->load() <= 2 * beat)
                return loopBeat.join(weak);
            auto self = weak.lock();
            if (!self) return;
            // The reference moves to the loop, so that the socket is never destroyed on this thread.
            const auto loop = self->loop_;
            asio::post(loop, [self = std::move(self)] { self->woken(); });
        };
    }

    void read() {
        stream_.async_read(input_, [self = shared_from_this()](const error_code& failure, size_t size) {
            if (failure || self->ended_) return self->end();
            self->peer_->onMessage({static_cast<const char*>(self->input_.data().data()), size});
            self->input_.clear();
            if (self->input_.capacity() > keptBufferSize) self->input_.shrink_to_fit();
            self->read();
        });
    }

public:
    /// The peer has something to send.
    void woken() {
        due_ = true;
        if (awaitingRoom_ && !roomDue_) roomDue_ = steady_clock::now();
        write();
    }

    /// Writes what waits, unless a write is under way or the socket has no room.
    void write() {
        if (writing_ || awaitingRoom_ || ended_ || closing_) return;
        if (unsentBytes(stream_.next_layer()) >= unsentLimit / 2) return awaitRoom();
        due_ = false;
        Outgoing outgoing = peer_->next();
        const Instant since = std::exchange(roomDue_, std::nullopt).value_or(steady_clock::now());
        if (std::holds_alternative<std::monostate>(outgoing)) return;
        writing_ = true;
        *lastWrite_ = since;
        if (const auto* close = std::get_if<CloseFrame>(&outgoing)) return this->close(*close);
        if (auto* pieces = std::get_if<Pieces>(&outgoing)) {
            pieces_ = std::move(pieces->texts);
            for (const auto& piece : pieces_) buffers_.emplace_back(piece->data(), piece->size());
        } else {
            output_ = std::get<std::string>(std::move(outgoing));
            buffers_.emplace_back(output_.data(), output_.size());
        }
        stream_.async_write(buffers_, [self = shared_from_this()](const error_code& failure, size_t) {
            self->writing_ = false;
            std::string().swap(self->output_);
            self->pieces_.clear();
            self->buffers_.clear();
            failure ? self->end() : self->write();
        });
    }

private:
    /// Waits until the kernel holds less than half its limit unsent, which is when it tells that the socket is
    /// writable, and only then takes what waits, so that cursors that come meanwhile replace older ones. Written
    /// back to back, messages fill the kernel's pieces past the limit, which it checks only before each piece
    /// (up to half the largest window that the peer offered): towards the /ws tunnel of a browser that had been
    /// fast at first, 40 KiB waited there, ten seconds of a browser that takes 4 KiB a second, and the write rule
    /// let go a browser that would have been kept straight. What waits meanwhile counts as being written from
    /// when the wait began, or from when it came.
    void awaitRoom() {
        awaitingRoom_ = true;
        if (due_) roomDue_ = steady_clock::now();
        stream_.next_layer().async_wait(Socket::wait_write, [self = shared_from_this()](const error_code& failure) {
            self->awaitingRoom_ = false;
            if (self->ended_ || self->closing_) return;
            failure ? self->end() : self->write();
        });
    }

    /// Ends the connection with a close frame, which follows the frame being written, if any; the peer has
    /// `patience` to answer it.
    void close(const CloseFrame& frame) {
        closing_ = true;
        closeDue_ = steady_clock::now() + options_.patience;
        stream_.async_close({static_cast<websocket::close_code>(frame.status), frame.reason},
                            [self = shared_from_this()](const error_code&) { self->end(); });
    }

    /// Looks at least once in every `patience`, which is soon enough for any write begun meanwhile.
    void watch() {
        const Instant now = steady_clock::now();
        const Instant writeDue = (writing_ ? lastWrite_->load() : roomDue_.value_or(now)) + options_.patience;
        const bool late = now >= writeDue || (pongDue_ && now >= *pongDue_);
        if (ended_ || now >= closeDue_ || (closing_ && late)) return end();
        if (late) {
            // A reader that takes longer than that for a write, or for the pong that waits behind what it was
            // sent, is too far behind. It learns so if it reads on within another `patience`; what it was sent
            // is forgotten at once.
            *lastWrite_ = now;
            roomDue_.reset();
            pongDue_.reset();
            closePeer();
            close(tooFarBehind);
            return watch();
        }
        if (now >= pingDue_) ping(now);
        watchdog_.expires_at(std::min({writeDue, pingDue_, pongDue_.value_or(Instant::max()), closeDue_}));
        watchdog_.async_wait([self = shared_from_this()](const error_code&) { self->watch(); });
    }

    void ping(Instant now) {
        pingDue_ = now + options_.pingPeriod;
        pongDue_ = now + options_.patience;
        // A pong can be sent unasked, so the last ping may still be waiting for its turn.
        if (std::exchange(pinging_, true)) return;
        stream_.async_ping({}, [self = shared_from_this()](const error_code&) { self->pinging_ = false; });
    }

    void end() {
        if (std::exchange(ended_, true)) return;
        partings_.erase(this);
        error_code ignored;
        stream_.next_layer().close(ignored);
        watchdog_.cancel();
        closePeer();
    }

    void closePeer() {
        if (peer_ && !std::exchange(peerClosed_, true)) peer_->onClose();
    }

    const Socket::executor_type loop_;
    websocket::stream<Socket, false> stream_;
    const WebSocketOptions options_;
    Partings& partings_;
    std::unique_ptr<WebSocketPeer> peer_;
    beast::flat_buffer input_;
    // The message being written: a text of its own, or shared pieces.
    std::string output_;
    std::vector<std::shared_ptr<const std::string>> pieces_;
    std::vector<asio::const_buffer> buffers_;

    Timer watchdog_;
    Beat& beat_;
    /// Shared with its wake, which reads it on any thread.
    const std::shared_ptr<std::atomic<Instant>> lastWrite_ = std::make_shared<std::atomic<Instant>>();
    Instant pingDue_;
    Instant closeDue_ = Instant::max();
    std::optional<Instant> pongDue_;
    std::optional<Instant> roomDue_;  ///< Since when something waits for the socket to have room.
    bool writing_ = false;
    bool awaitingRoom_ = false;
    bool due_ = false;  ///< The peer has had something to send since it was last asked.
    bool pinging_ = false;
    bool closing_ = false;
    bool peerClosed_ = false;
    bool ended_ = false;
};

void Beat::tick() {
    {
        const std::lock_guard lock(mutex_);
        due_.swap(joined_);
    }
    for (const auto& weak : due_) {
        if (const auto socket = weak.lock()) socket->woken();
    }
    due_.clear();
}

}  // namespace

void acceptWebSocket(const Request& request, Response& response, const WebSocketOptions& options, MakePeer makePeer) {
    if (request.method != "GET" || !request.headers.hasToken("Connection", "upgrade") ||
        !request.headers.hasToken("Upgrade", "websocket")) {
        response.headers.set("Upgrade", "websocket");
        return response.fail(426, "Upgrade Required");
    }
    Handshake handshake(beast::http::verb::get, "/", 11);
    for (const auto* name : {"Host", "Connection", "Upgrade", "Sec-WebSocket-Key", "Sec-WebSocket-Version"}) {
        for (const std::string_view value : request.headers.getAll(name)) handshake.insert(name, value);
    }
    response.takeOver = [handshake = std::move(handshake), options, makePeer = std::move(makePeer)](Handoff&& handoff) {
        // A client may send nothing before it has our answer.
        if (handoff.buffered.empty())
            std::make_shared<WebSocket>(std::move(handoff.socket), options, handoff.partings)
                ->accept(handshake, makePeer);
    };
}

}  // namespace orvane::http
