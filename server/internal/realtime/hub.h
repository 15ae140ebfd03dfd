#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/scheduler.h"
#include "realtime/protocol.h"
#include "realtime/publisher.h"

namespace orvane::realtime {

/// Who is connected and who is in which design's room; all in memory. It knows no socket: messages come in
/// through `receive` and leave through each connection's outbox.
///
/// Safe from any thread. One lock guards everything, and nothing waits while it is held.
class Hub final : public Publisher {
public:
    explicit Hub(std::string secret, const Clock& clock = systemClock()) : secret_(std::move(secret)), clock_(clock) {}

    /// A hub that `scheduler` sweeps.
    static std::shared_ptr<Hub> start(std::string secret, Scheduler& scheduler);

    const std::string& secret() const { return secret_; }
    const Clock& clock() const { return clock_; }

    /// The hub keeps the connection until `remove`.
    std::shared_ptr<Conn> add(std::string userId, http::Wake wake);
    void remove(Conn& conn);
    /// Handles one message from the browser; one that makes no sense is ignored.
    void receive(Conn& conn, std::string_view text);
    /// Drops the sessions that have gone silent or whose ticket has run out, and forgets the revocations that
    /// no ticket can outlive any more.
    void sweep();
    /// Sends the presence lists that have waited for their room's beat.
    void sendDueLists();

    json::Object stats() const;

    void broadcast(const Event& event) override;
    void publish(const std::vector<std::string>& userIds, const Event& event) override;
    void renameUser(std::string_view userId, std::string_view name) override;
    void revoke(std::string_view designId, std::string_view userId, std::string_view via) override;
    /// The same, as of `at` in Unix seconds: the tickets issued in that second or before it no longer join.
    void revoke(std::string_view designId, std::string_view userId, std::string_view via, int64_t at);
    void setAvatar(std::string_view userId, std::string_view url) override;

private:
    using Filter = std::function<bool(const Session&)>;

    void join(Conn& conn, const ClientMessage& message);
    void changeTickets(std::string_view userId, std::string RoomTicket::* member, std::string_view value);

    // The rest expect the lock to be held.
    void handle(Room& room, Session& session, const ClientMessage& message);
    void presence(Room& room, Session& session, const ClientMessage& message);
    void cursor(const Room& room, Session& session, const ClientMessage& message);
    void view(const Room& room, Session& session, const ClientMessage& message);
    void chat(const Room& room, Session& session, const ClientMessage& message);
    void setInCall(Room& room, Session& session, const ClientMessage& message);
    void call(const Room& room, Session& session, const ClientMessage& message);

    void markSeen(Session& session) const;
    /// Takes the matching sessions out of the room, and tells those who stay that their cursors are gone.
    static std::vector<Session> drop(Room& room, const Filter& matches);
    /// Sends everyone the presence list and the pace, now or on the room's beat; destroys a room that has
    /// become empty. True when they went out now.
    bool roomChanged(Room& room);
    void sendList(Room& room, Instant beat);
    bool isRevoked(const RoomTicket& ticket) const;
    void send(Conn& conn, const Message& message);
    void offer(const Room& room, const Message& message);

    const std::string secret_;
    const Clock& clock_;

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::vector<std::shared_ptr<Conn>>> users_;
    std::unordered_map<std::string, Room> rooms_;
    std::set<std::string, std::less<>> waitingLists_;  ///< Rooms whose changes wait for their beat.
    /// When, in Unix seconds on the clock of `server`, which dates the tickets too. Tickets issued until then no
    /// longer open the room.
    std::map<Revoked, int64_t> revocations_;
    int64_t connections_ = 0;
    int64_t droppedCursors_ = 0;
    int64_t kicked_ = 0;
    int64_t published_ = 0;
};

}  // namespace orvane::realtime
