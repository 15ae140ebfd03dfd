#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "realtime/fanout.h"
#include "realtime/outbox.h"
#include "realtime/ticket.h"

/// The hub's records. All but `Conn::outbox` are guarded by the hub's lock.
namespace orvane::realtime {

/// One WebSocket.
struct Conn : std::enable_shared_from_this<Conn> {
    Conn(std::string user, http::Wake wake) : userId(std::move(user)), outbox(std::move(wake)) {}

    const std::string userId;
    Outbox outbox;
    /// The designs in whose rooms it holds a session, and the client ids of those sessions.
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> rooms;
};

/// Lets something through at most once in a while.
class Throttle {
public:
    bool admit(Instant now, Duration gap) {
        if (last_ && now - *last_ < gap) return false;
        last_ = now;
        return true;
    }

private:
    std::optional<Instant> last_;
};

/// Lets `limit` things through in a window that begins with the first of them.
class Window {
public:
    bool admit(Instant now, Duration length, int64_t limit) {
        if (count_ == 0 || now - start_ > length) {
            start_ = now;
            count_ = 0;
        }
        return ++count_ <= limit;
    }

private:
    Instant start_;
    int64_t count_ = 0;
};

enum class Status { viewing, editing };

/// One browser tab in one room.
struct Session {
    Conn* conn = nullptr;
    std::string clientId;
    RoomTicket ticket;
    /// The members that say who sent a cursor, view or chat event, encoded when the ticket changes.
    std::string sender;
    std::string_view color;  ///< Of its person, in the palette.
    Status status = Status::viewing;
    bool inCall = false;
    Instant lastSeen;
    Time lastSeenTime;  ///< The same moment, for the presence list.

    Throttle cursors, views, rings;
    Window chats, signals;
};

/// The people in one design. It exists while it has a session.
struct Room {
    std::string id;
    std::map<std::string, Session, std::less<>> sessions;   ///< By client id.
    std::unordered_map<const Conn*, int64_t> tabsOfConns;   ///< Of each connection that holds a session.
    std::unordered_map<std::string, int64_t> tabsOfPeople;  ///< By user id.
    std::shared_ptr<Fanout> fanout;                         ///< What the room sends goes through it.
    std::chrono::milliseconds interval{};                   ///< The pace of cursor moves.
    std::optional<Instant> lastListed;                      ///< When its presence list last went out.
};

/// Whose access to a design was taken away: an empty user or way stands for any.
struct Revoked {
    std::string designId, userId, via;
    auto operator<=>(const Revoked&) const = default;
};

}  // namespace orvane::realtime
