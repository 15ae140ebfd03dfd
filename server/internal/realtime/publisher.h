#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace orvane::realtime {

/// Reaches browsers as {"t":"event","service":…,"event":…,"payload":…}.
struct Event {
    std::string service;
    std::string event;
    json::Value payload;
};
BOOST_DESCRIBE_STRUCT(Event, (), (service, event, payload))

/// The only way from a handler to browsers. Best effort: nothing fails, and nothing waits for a peer. Call
/// it after the commit, with ids in canonical form. Safe from any thread.
class Publisher {
public:
    virtual ~Publisher() = default;

    /// To every open connection.
    virtual void broadcast(const Event& event) = 0;
    /// To every open connection of each of these people.
    virtual void publish(const std::vector<std::string>& userIds, const Event& event) = 0;
    virtual void renameUser(std::string_view userId, std::string_view name) = 0;
    /// Ends the matching sessions in the design's room; an empty `userId` or `via` matches any.
    virtual void revoke(std::string_view designId, std::string_view userId, std::string_view via) = 0;
    virtual void setAvatar(std::string_view userId, std::string_view url) = 0;
};

/// For a server whose realtime is off.
std::shared_ptr<Publisher> silentPublisher();

}  // namespace orvane::realtime
