#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/websocket.h"

namespace orvane::realtime {

/// One JSON object, encoded once and shared by everyone who gets it.
using Message = std::shared_ptr<const std::string>;

inline Message share(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

/// What waits to be written to one browser. Adding never blocks, so a slow browser delays nobody.
/// Safe from any thread.
class Outbox {
public:
    static constexpr size_t maxReliable = 4096;
    static constexpr size_t maxLossy = 64;

    explicit Outbox(http::Wake wake) : wake_(std::move(wake)) {}

    /// For what must arrive, in order. False when the browser is too far behind, which ends its connection.
    bool enqueue(Message message);
    /// For what the next one replaces. False when it was dropped.
    bool enqueueCursor(Message message);

    /// First the greeting; then all that waits, as one message or a JSON array of them.
    http::Outgoing next();

private:
    const http::Wake wake_;
    std::mutex mutex_;
    std::vector<Message> reliable_;
    std::vector<Message> lossy_;
    bool greeted_ = false;
    bool overflowed_ = false;
};

}  // namespace orvane::realtime
