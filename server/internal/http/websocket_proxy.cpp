#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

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

/// Nothing of the client's reaches the target before it has agreed to the upgrade, so the tunnel cannot be
/// used to send it other requests.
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
                                    asio::async_connect(upstream_.lowest_layer(), found,
                                                        then([this](auto&&) { secure(); }));
                                }));
    }

private:
    using Buffer = std::array<char, 4096>;

    /// A completion handler for a step towards the target's answer.
    template <class Next>
    auto then(Next next) {
        return [this, self = this->shared_from_this(), next](const error_code& failure, auto&&... results) {
            if (!answered_) failure ? answerAndClose(std::string(badGateway)) : next(results...);
        };
    }

    void secure() {
        error_code ignored;
        upstream_.lowest_layer().set_option(tcp::no_delay(true), ignored);
        if constexpr (std::same_as<Upstream, TlsSocket>) {
            upstream_.async_handshake(TlsSocket::client, then([this] { ask(); }));
        } else {
            ask();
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
            copy(client_, upstream_, towardsTarget_);
            copy(upstream_, client_, towardsClient_);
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

    template <class From, class To>
    void copy(From& from, To& to, Buffer& buffer) {
        from.async_read_some(
            asio::buffer(buffer), [&, this, self = this->shared_from_this()](const error_code& failure, size_t size) {
                if (failure) return close();
                asio::async_write(to, asio::buffer(buffer, size), [&, this, self](const error_code& unwritten, size_t) {
                    unwritten ? close() : copy(from, to, buffer);
                });
            });
    }

    void close() {
        error_code ignored;
        client_.close(ignored);
        upstream_.lowest_layer().close(ignored);
    }

    Socket client_;
    Upstream upstream_;
    tcp::resolver resolver_;
    Timer timer_;
    const std::string head_;
    beast::flat_buffer early_;
    beast::http::response<beast::http::string_body> answer_;
    std::string reply_;
    bool answered_ = false;
    Buffer towardsTarget_{};
    Buffer towardsClient_{};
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
