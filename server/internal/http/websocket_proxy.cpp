#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <span>
#include <sstream>

#include "base/encoding.h"
#include "base/files.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "http/handoff.h"
#include "http/websocket.h"

namespace orvane::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;

using TlsSocket = asio::ssl::stream<Socket>;

constexpr Duration handshakeLimit = 10s;
constexpr std::string_view badGateway =
    "HTTP/1.1 502 Bad Gateway\r\nX-Frame-Options: DENY\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

asio::ssl::context& tlsContext() {
    static asio::ssl::context context = [] {
        asio::ssl::context made(asio::ssl::context::tls_client);
        made.set_default_verify_paths();
        made.set_verify_mode(asio::ssl::verify_peer);
        SSL_CTX_set_min_proto_version(made.native_handle(), TLS1_2_VERSION);
        return made;
    }();
    return context;
}

/// Only what the upgrade needs: the target has no use for cookies.
std::string upgradeRequest(const Request& request, const Url& target) {
    std::string text = "GET " + target.rawPath + '?' + target.rawQuery + " HTTP/1.1\r\nHost: " + target.host() + "\r\n";
    for (const auto& [name, value] : request.headers) {
        const std::string lowered = toLower(name);
        if (lowered == "connection" || lowered == "upgrade" || lowered == "origin" ||
            lowered.starts_with("sec-websocket-")) {
            text.append(name).append(": ").append(value).append("\r\n");
        }
    }
    auto addresses = request.headers.getAll("X-Forwarded-For");
    addresses.emplace_back(request.clientIP);
    return text + "X-Forwarded-For: " + join(addresses, ", ") + "\r\n\r\n";
}

/// What the client sends, and what the target sends where no pipe can be had, is copied through one buffer of
/// each loop (each loop has one thread), so that a tunnel holds none of its own: what is looked at there and
/// not taken by the other side stays in its source's socket, under the source's flow control. A piece this
/// large costs few system calls for much traffic.
constexpr size_t scratchSize = 256 * KiB;
/// What a slow client has not taken waits in the hub, as for a client of its own, where newer cursors replace
/// older ones and a reader too far behind is let go. The hub's socket towards the tunnel keeps unsent what it
/// keeps towards any browser, so the tunnel keeps little besides once its client falls behind: what the kernel
/// holds of what the target sent and the tunnel has not read (it doubles this), what waits in the pipe (no more
/// than the client last took, nor than its socket had room for), and what waits unsent towards the client. The
/// kernel's own sizes, grown for fast clients, held 116 KiB from the target, half a minute of a browser that takes
/// 4 KiB a second; with a pipe filled regardless of the room in the client's socket, such a browser's cursors came 7
/// seconds older than straight, against 5 to 6 now. A client that keeps up gets the large buffer back, since small
/// pieces would cost that many more calls.
constexpr int targetBufferWhileBehind = 4 * 1024;
constexpr int targetBufferKeepingUp = static_cast<int>(scratchSize);
constexpr size_t unsentTowardsClient = 4 * 1024;
/// The largest segment that the target may send us. A sender waits for a window of a whole segment, which on
/// loopback is some 64 KiB, bounded by half the largest window that it was offered; once the buffer shrinks below
/// that, the target sent only when it probed the closed window, more and more rarely, and stopped for seconds
/// while the client read on. Over a network the path's own segments are smaller still.
using SegmentSize = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_MAXSEG>;
constexpr int largestSegment = 2 * 1024;
/// The least that a slow destination is offered at a time.
constexpr size_t leastOffer = 4 * KiB;
/// Pieces copied before the loop may serve another socket.
constexpr int piecesInTurn = 8;
/// What a TLS target sends is read through a buffer of the tunnel's own: its records are at most 16 KiB.
constexpr size_t tlsPieceSize = 16 * KiB;
/// Kept for the next piece towards a TLS target; a larger buffer goes when its piece has.
constexpr size_t keptPieceSize = 2 * KiB;

std::span<char> scratch() {
    thread_local const std::unique_ptr<char[]> buffer(new char[scratchSize]);
    return {buffer.get(), scratchSize};
}

enum class Side { client, target };
enum class Ending { orderly, abrupt };

/// One direction of the tunnel.
struct Flow {
    const Side source;
    size_t offer = scratchSize;         ///< How much to look at: what the destination last took, doubled.
    std::optional<Instant> stuckSince;  ///< Since when the destination has taken nothing that it was offered.
    std::string piece;                  ///< Being written to a TLS target, or read from one.
};

/// The two ends of a pipe, and how much waits in it.
struct Pipe {
    Descriptor read, write;
    size_t capacity = 0, held = 0;
};

/// Nothing of the client's reaches the target before it has agreed to the upgrade, so the tunnel cannot be
/// used to send it other requests. After the upgrade, either side's end ends the other, and a client that
/// takes nothing for as long as one of our WebSockets waits for a write is cut off, which also frees at once
/// what the kernel holds for it.
template <class Upstream>
class Tunnel : public std::enable_shared_from_this<Tunnel<Upstream>> {
public:
    Tunnel(Socket client, Upstream upstream, std::string request)
        : client_(std::move(client)),
          upstream_(std::move(upstream)),
          resolver_(client_.get_executor()),
          timer_(client_.get_executor()),
          head_(std::move(request)) {}

    void open(const Url& target) {
        timer_.expires_after(handshakeLimit);
        timer_.async_wait([this, self = this->shared_from_this()](const error_code& canceled) {
            if (!canceled && !answered_) answerAndClose(std::string(badGateway));
        });
        resolver_.async_resolve(target.hostname, target.port.empty() ? target.scheme : target.port,
                                then([this](const tcp::resolver::results_type& found) {
                                    found_ = found;
                                    found_.empty() ? answerAndClose(std::string(badGateway)) : connect(found_.begin());
                                }));
    }

private:
    static constexpr bool plainTarget = std::same_as<Upstream, Socket>;

    /// A completion handler for a step towards the target's answer.
    template <class Next>
    auto then(Next next) {
        return [this, self = this->shared_from_this(), next](const error_code& failure, auto&&... results) {
            if (!answered_) failure ? answerAndClose(std::string(badGateway)) : next(results...);
        };
    }

    /// Tries the addresses in turn. The segment size is set before the handshake, which tells it to the target.
    void connect(tcp::resolver::results_type::const_iterator address) {
        auto& socket = upstream_.lowest_layer();
        error_code ignored;
        socket.close(ignored);
        socket.open(address->endpoint().protocol(), ignored);
        socket.set_option(SegmentSize(largestSegment), ignored);
        socket.async_connect(address->endpoint(),
                             [this, self = this->shared_from_this(), address](const error_code& failure) {
                                 if (answered_) return;
                                 if (!failure) return secure();
                                 if (std::next(address) != found_.end()) return connect(std::next(address));
                                 answerAndClose(std::string(badGateway));
                             });
    }

    void secure() {
        error_code ignored;
        upstream_.lowest_layer().set_option(tcp::no_delay(true), ignored);
        if constexpr (plainTarget) {
            ask();
        } else {
            upstream_.async_handshake(TlsSocket::client, then([this] { ask(); }));
        }
    }

    void ask() {
        asio::async_write(upstream_, asio::buffer(head_), then([this](size_t) {
                              beast::http::async_read(upstream_, early_, answer_,
                                                      then([this](size_t) { relayAnswer(); }));
                          }));
    }

    void relayAnswer() {
        const bool upgraded = answer_.result() == beast::http::status::switching_protocols;
        if (!upgraded) answer_.keep_alive(false);
        std::ostringstream text;
        text << std::exchange(answer_, {});
        if (!upgraded) return answerAndClose(text.str());

        answer(text.str() + beast::buffers_to_string(early_.data()), [this] {
            early_ = {};
            std::string().swap(reply_);
            relay();
        });
    }

    template <class Next>
    void answer(std::string text, Next next) {
        answered_ = true;
        timer_.cancel();
        reply_ = std::move(text);
        asio::async_write(client_, asio::buffer(reply_),
                          [this, self = this->shared_from_this(), next](const error_code& failure, size_t) {
                              failure ? close() : next();
                          });
    }

    void answerAndClose(std::string text) {
        answer(std::move(text), [this] { close(); });
    }

    void relay() {
        error_code ignored;
        limitUnsent(client_, static_cast<int>(unsentTowardsClient));
        client_.non_blocking(true, ignored);
        if constexpr (plainTarget) upstream_.non_blocking(true, ignored);
        watch();
        copy(client_, upstream_, towardsTarget_);
        if constexpr (plainTarget) {
            openPipe() ? splice() : copy(upstream_, client_, towardsClient_);
        } else {
            readTarget();
        }
    }

    /// The target's bytes cross to the client through a pipe of the tunnel's own, as references to the pages
    /// that hold them, without being copied: this is where nearly all of the traffic goes.
    bool openPipe() {
        int ends[2];
        if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return false;
        Pipe pipe{.read = Descriptor(ends[0]), .write = Descriptor(ends[1])};
        // The kernel may refuse a pipe this large to a user with many of them (fs.pipe-user-pages-soft). A
        // small one would cost more calls than copying does.
        const int size = fcntl(pipe.write.get(), F_SETPIPE_SZ, static_cast<int>(scratchSize));
        if (size < static_cast<int>(scratchSize)) return false;
        pipe.capacity = static_cast<size_t>(size);
        pipe_ = std::move(pipe);
        return true;
    }

    /// Like `copy`, with the pipe for the buffer: what the client does not take waits there, and the target is
    /// read only when the pipe is empty.
    void splice() {
        Flow& flow = towardsClient_;
        for (int turn = 0; turn < piecesInTurn; ++turn) {
            bool drained = false;
            if (pipe_.held == 0) {
                // No more than the client was last seen to take, doubled, and once it is behind no more than its
                // socket has room for: what a slow client has not taken waits in the target's socket and then in
                // the hub, where newer cursors replace older ones.
                const size_t wanted = roomTowardsClient(std::min(flow.offer, pipe_.capacity));
                if (wanted == 0) {
                    if (!flow.stuckSince) flow.stuckSince = std::chrono::steady_clock::now();
                    flow.offer = leastOffer;
                    return awaitClient();
                }
                const ssize_t read = ::splice(upstream_.native_handle(), nullptr, pipe_.write.get(), nullptr, wanted,
                                              SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
                if (read < 0 && errno == EAGAIN) return awaitTarget();
                if (read <= 0) return readFailed(Side::target);
                pipe_.held = static_cast<size_t>(read);
                drained = pipe_.held < wanted;
            }
            // What it read before the client fell behind may be more than the client's socket has room for.
            const size_t room = roomTowardsClient(pipe_.held);
            const ssize_t written = room == 0 ? 0
                                              : ::splice(pipe_.read.get(), nullptr, client_.native_handle(), nullptr,
                                                         room, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (written < 0 && errno != EAGAIN) return writeFailed(Side::client);
            const size_t taken = written < 0 ? 0 : static_cast<size_t>(written);
            pipe_.held -= taken;
            if (pipe_.held > 0) {
                if (taken > 0 || !flow.stuckSince) flow.stuckSince = std::chrono::steady_clock::now();
                flow.offer = std::max(taken, leastOffer);
                keepUpWith(flow);
                return awaitClient();
            }
            flow.stuckSince.reset();
            flow.offer = std::min(2 * flow.offer, pipe_.capacity);
            keepUpWith(flow);
            if (drained) return awaitTarget();
        }
        asio::post(client_.get_executor(), [this, self = this->shared_from_this()] {
            if (!closed_) splice();
        });
    }

    /// Sizes the buffer for what the target sends by whether the client keeps up: behind once it leaves
    /// something untaken, keeping up again once it has taken all that it was offered, doubled each time, up
    /// to the largest offer.
    void keepUpWith(const Flow& flow) {
        if (flow.source != Side::target) return;
        fallBehind(flow.offer < scratchSize && (behind_ || flow.stuckSince));
    }

    void fallBehind(bool behind) {
        if (behind == behind_) return;
        behind_ = behind;
        error_code ignored;
        upstream_.lowest_layer().set_option(
            Socket::receive_buffer_size(behind ? targetBufferWhileBehind : targetBufferKeepingUp), ignored);
    }

    void awaitTarget() {
        upstream_.async_wait(Socket::wait_read, [this, self = this->shared_from_this()](const error_code& failure) {
            if (closed_) return;
            failure ? readFailed(Side::target) : splice();
        });
    }

    void awaitClient() {
        client_.async_wait(Socket::wait_write, [this, self = this->shared_from_this()](const error_code& failure) {
            if (closed_) return;
            failure ? writeFailed(Side::client) : splice();
        });
    }

    /// Copies what the plain socket `from` has until it has no more or `to` takes no more, and then waits for
    /// that to change. It looks before it waits, because readiness that came while nothing waited is not told
    /// again.
    template <class To>
    void copy(Socket& from, To& to, Flow& flow) {
        const std::span<char> buffer = scratch();
        for (int turn = 0; turn < piecesInTurn; ++turn) {
            error_code failure;
            const size_t seen = from.receive(asio::buffer(buffer.data(), flow.offer), Socket::message_peek, failure);
            if (failure == asio::error::would_block) return awaitSource(from, to, flow);
            if (failure) return readFailed(flow.source);
            const std::string_view piece(buffer.data(), seen);
            const size_t taken = give(to, piece, flow);
            if (closed_) return;
            if (taken > 0 && !from.receive(asio::buffer(buffer.data(), taken), MSG_TRUNC, failure)) {
                return readFailed(flow.source);
            }
            if constexpr (!std::same_as<To, Socket>) {
                if (!flow.piece.empty()) return writeTarget(flow);
            } else if (taken < seen) {
                if (taken > 0 || !flow.stuckSince) flow.stuckSince = std::chrono::steady_clock::now();
                flow.offer = std::max(taken, leastOffer);
                keepUpWith(flow);
                return awaitDestination(from, to, flow);
            }
            flow.stuckSince.reset();
            const bool drained = seen < flow.offer;
            flow.offer = std::min(2 * flow.offer, scratchSize);
            keepUpWith(flow);
            if (drained) return awaitSource(from, to, flow);
        }
        asio::post(client_.get_executor(), [&, this, self = this->shared_from_this()] {
            if (!closed_) copy(from, to, flow);
        });
    }

    /// How much of `wanted` bytes the client's socket may be given now. Once the client is behind, what its
    /// socket keeps unsent stays within its limit: the kernel checks that only before each piece of its own size,
    /// up to half the largest window that the client offered, and would keep that much more.
    size_t roomTowardsClient(size_t wanted) {
        if (!behind_) return wanted;
        const size_t unsent = unsentBytes(client_);
        return unsent < unsentTowardsClient ? std::min(wanted, unsentTowardsClient - unsent) : 0;
    }

    /// How much of `piece` the plain socket `to` took.
    size_t give(Socket& to, std::string_view piece, Flow& flow) {
        if (flow.source == Side::client && targetGone_) return piece.size();
        if (flow.source == Side::target) piece = piece.substr(0, roomTowardsClient(piece.size()));
        if (piece.empty()) return 0;
        error_code failure;
        const size_t written = to.write_some(asio::buffer(piece), failure);
        if (failure == asio::error::would_block) return 0;
        if (!failure) return written;
        writeFailed(flow.source == Side::client ? Side::target : Side::client);
        return piece.size();
    }

    /// A TLS stream writes only when it may wait: the piece waits in the flow meanwhile.
    size_t give(TlsSocket&, std::string_view piece, Flow& flow) {
        if (!targetGone_) flow.piece.assign(piece);
        return piece.size();
    }

    template <class To>
    void awaitSource(Socket& from, To& to, Flow& flow) {
        from.async_wait(Socket::wait_read, [&, this, self = this->shared_from_this()](const error_code& failure) {
            if (closed_) return;
            failure ? readFailed(flow.source) : copy(from, to, flow);
        });
    }

    void awaitDestination(Socket& from, Socket& to, Flow& flow) {
        to.async_wait(Socket::wait_write, [&, this, self = this->shared_from_this()](const error_code& failure) {
            if (closed_) return;
            if (failure) writeFailed(flow.source == Side::client ? Side::target : Side::client);
            copy(from, to, flow);
        });
    }

    void writeTarget(Flow& flow) {
        asio::async_write(upstream_, asio::buffer(flow.piece),
                          [this, &flow, self = this->shared_from_this()](const error_code& failure, size_t) {
                              if (closed_) return;
                              flow.piece.capacity() > keptPieceSize ? std::string().swap(flow.piece)
                                                                    : flow.piece.clear();
                              if (failure) writeFailed(Side::target);
                              copy(client_, upstream_, flow);
                          });
    }

    void readTarget() {
        // A client that has fallen behind is given a little at a time, as on the plain road.
        towardsClient_.piece.resize(behind_ ? leastOffer : tlsPieceSize);
        upstream_.async_read_some(asio::buffer(towardsClient_.piece),
                                  [this, self = this->shared_from_this()](const error_code& failure, size_t size) {
                                      if (closed_) return;
                                      if (failure) return readFailed(Side::target);
                                      passOn(size);
                                  });
    }

    /// Gives the client the first `size` bytes of the piece read from a TLS target, and then reads on. As on
    /// the plain road, the target's socket keeps little while the client leaves a piece untaken, and gets its
    /// large buffer back once the client has taken the largest offer's worth of whole pieces at once.
    void passOn(size_t size) {
        error_code unwritten;
        const size_t taken = client_.write_some(asio::buffer(towardsClient_.piece.data(), size), unwritten);
        if (unwritten && unwritten != asio::error::would_block) return writeFailed(Side::client);
        const size_t given = unwritten ? 0 : taken;
        if (given == size) {
            keptUp_ += size;
            if (keptUp_ >= scratchSize) fallBehind(false);
            return readTarget();
        }
        keptUp_ = 0;
        fallBehind(true);
        towardsClient_.stuckSince = std::chrono::steady_clock::now();
        asio::async_write(client_, asio::buffer(towardsClient_.piece.data() + given, size - given),
                          [this, self = this->shared_from_this()](const error_code& failure, size_t) {
                              if (closed_) return;
                              towardsClient_.stuckSince.reset();
                              failure ? writeFailed(Side::client) : readTarget();
                          });
    }

    void readFailed(Side side) {
        if (side == Side::client) return close();
        // Everything that the target sent before its end has been passed on.
        if (std::exchange(targetEnded_, true)) return;
        targetGone_ = true;
        error_code ignored;
        upstream_.lowest_layer().close(ignored);
        // The client gets our end after the rest, and has as long to answer with its own as for a write.
        client_.shutdown(Socket::shutdown_send, ignored);
        towardsClient_.stuckSince = std::chrono::steady_clock::now();
    }

    /// A client that takes nothing more is gone. A target may still have something to say: its end is read.
    void writeFailed(Side side) { side == Side::client ? close() : void(targetGone_ = true); }

    /// Looks at least once in every write limit.
    void watch() {
        if (closed_) return;
        const Instant now = std::chrono::steady_clock::now();
        const std::optional<Instant> since = towardsClient_.stuckSince;
        if (since && now - *since >= writeLimit()) return close(Ending::abrupt);
        timer_.expires_at(since.value_or(now) + writeLimit());
        timer_.async_wait([this, self = this->shared_from_this()](const error_code&) { watch(); });
    }

    /// The same as for our own WebSockets.
    static Duration writeLimit() { return WebSocketOptions{}.patience; }

    /// An abrupt end drops what the kernel still holds for the client.
    void close(Ending ending = Ending::orderly) {
        if (std::exchange(closed_, true)) return;
        error_code ignored;
        if (ending == Ending::abrupt) client_.set_option(Socket::linger(true, 0), ignored);
        client_.close(ignored);
        upstream_.lowest_layer().close(ignored);
        timer_.cancel();
        pipe_ = Pipe();
    }

    Socket client_;
    Upstream upstream_;
    tcp::resolver resolver_;
    tcp::resolver::results_type found_;
    Timer timer_;
    const std::string head_;
    beast::flat_buffer early_;
    beast::http::response<beast::http::string_body> answer_;
    std::string reply_;
    bool answered_ = false;
    bool targetGone_ = false;   ///< Nothing more is written to the target.
    bool targetEnded_ = false;  ///< Its socket is closed.
    bool closed_ = false;
    bool behind_ = false;  ///< The client does not keep up with the target.
    size_t keptUp_ = 0;    ///< Of a TLS target's bytes, taken by the client at once since it last fell behind.
    Flow towardsTarget_{Side::client};
    Flow towardsClient_{Side::target};
    Pipe pipe_;
};

TlsSocket tlsSocketFor(const Socket::executor_type& loop, const std::string& hostname) {
    TlsSocket socket(loop, tlsContext());
    socket.set_verify_callback(asio::ssl::host_name_verification(hostname));
    if (!IpAddress::parse(hostname)) SSL_set_tlsext_host_name(socket.native_handle(), hostname.c_str());
    return socket;
}

}  // namespace

void forwardWebSocket(const Request& request, Response& response, Url target) {
    std::string head = upgradeRequest(request, target);
    response.takeOver = [head = std::move(head), target = std::move(target)](Handoff&& handoff) {
        const auto loop = handoff.socket.get_executor();
        const auto open = [&]<class Upstream>(Upstream upstream) {
            std::make_shared<Tunnel<Upstream>>(std::move(handoff.socket), std::move(upstream), head)->open(target);
        };
        target.scheme == "https" ? open(tlsSocketFor(loop, target.hostname)) : open(Socket(loop));
    };
}

}  // namespace orvane::http
