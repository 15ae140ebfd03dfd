#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/message.h"

namespace orvane::http {

enum class Urgency {
    now,
    /// May wait a few milliseconds for company: a write costs the same for one small message as for five.
    soon,
};

/// Tells a WebSocket that its peer has something to send. Never blocks, and may be called from any thread,
/// also after the socket has closed.
using Wake = std::function<void(Urgency)>;

struct CloseFrame {
    uint16_t status;
    std::string_view reason;
};

/// Texts sent back to back as one text message, without being copied: for what is shared by many sockets.
struct Pieces {
    std::vector<std::shared_ptr<const std::string>> texts;
};

/// Nothing for now, a text message, or the end.
using Outgoing = std::variant<std::monostate, std::string, Pieces, CloseFrame>;

/// Our side of one WebSocket. Called only on the socket's event loop, so it must never block.
class WebSocketPeer {
public:
    virtual ~WebSocketPeer() = default;
    virtual void onMessage(std::string_view message) = 0;
    /// Asked at the start, after every write and after a `Wake`. What waits meanwhile is the peer's to bound.
    virtual Outgoing next() = 0;
    /// The last call. Not made when the process is ending.
    virtual void onClose() = 0;
};

struct WebSocketOptions {
    size_t maxMessageSize = 65536;  ///< A longer message closes the socket with status 1009.
    Duration pingPeriod = 25s;
    Duration patience = 10s;  ///< For a pong, and for one write.
};

/// Upgrades the connection, from any origin, and then makes its peer; answers 426 to any other request. When
/// the listener shuts down, the WebSocket closes with 1001 "going away".
void acceptWebSocket(const Request& request, Response& response, const WebSocketOptions& options,
                     std::function<std::unique_ptr<WebSocketPeer>(Wake)> makePeer);

/// Passes a WebSocket request on to the http or https address `target`, and after an upgrade copies both
/// ways until either side closes. Answers 502 when the target cannot be reached.
void forwardWebSocket(const Request& request, Response& response, Url target);

}  // namespace orvane::http
