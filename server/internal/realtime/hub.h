#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/scheduler.h"
#include "realtime/fanout.h"
#include "realtime/protocol.h"
#include "realtime/publisher.h"

namespace orvane::realtime {

/// Who is connected and who is in which design's room; all in memory. It knows no socket: messages come in
/// through `receive` and leave through each connection's outbox.
///
/// Safe from any thread. One lock guards everything, and nothing waits while it is held: what a room sends
/// leaves through the room's `Fanout` once the lock is let go, and an event for many people is handed to
/// their outboxes after it.
class Hub final : public Publisher {
public:
    /// With `handoff`, large deliveries run there; without, on the thread that caused them.
    explicit Hub(std::string secret, const Clock& clock = systemClock(), Handoff handoff = {})
        : secret_(std::move(secret)), clock_(clock), handoff_(std::move(handoff)) {}

    /// A hub that `scheduler` sweeps, and on whose threads large deliveries run.
    static std::shared_ptr<Hub> start(std::string secret, Scheduler& scheduler);

    const std::string& secret() const { return secret_; }
    const Clock& clock() const { return clock_; }

    /// The hub keeps the connection until `remove`.
    std::shared_ptr<Conn> add(std::string userId, http::Wake wake);
    void remove(Conn& conn);
    /// Handles one message from the browser; one that makes no sense is ignored.
    void receive(Conn& conn, std::string_view text);
    /// Drops the sessions that have gone silent or whose ticket has run out, and forgets the revocations and
    /// the client ids that no ticket can outlive any more.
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

    /// The hub's lock; once it is let go, the deliveries that its holder set going.
    class Locked {
    public:
        explicit Locked(const Hub& hub) : hub_(hub), lock_(hub.mutex_) {}
        ~Locked();
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        const Hub& hub_;
        std::unique_lock<std::mutex> lock_;
    };

    /// Who first took a client id in a room, and when their last session with it ended.
    struct Holder {
        std::string userId;
        std::optional<Instant> released;
    };

    void join(Conn& conn, const ClientMessage& message);
    void changeTickets(std::string_view userId, std::string RoomTicket::* member, std::string_view value);
    void deliver(const std::vector<std::shared_ptr<Conn>>& conns, const Message& message);

    // The rest expect the lock to be held.
    void handle(Room& room, Session& session, const ClientMessage& message);
    void presence(Room& room, Session& session, const ClientMessage& message);
    void cursor(const Room& room, Session& session, const ClientMessage& message);
    void view(const Room& room, Session& session, const ClientMessage& message);
    void chat(const Room& room, Session& session, const ClientMessage& message);
    void setInCall(Room& room, Session& session, const ClientMessage& message);
    void call(const Room& room, Session& session, const ClientMessage& message);

    void markSeen(Session& session) const;
    Room& roomFor(const std::string& designId);
    /// Takes one session out of the room, and tells those who stay that its cursor is gone.
    Session drop(Room& room, std::string_view clientId);
    /// The same for every matching session.
    std::vector<Session> drop(Room& room, const Filter& matches);
    /// Sends everyone the presence list and the pace, now or on the room's beat; destroys a room that has
    /// become empty. True when they went out now.
    bool roomChanged(Room& room);
    void sendList(Room& room, Instant beat);
    bool isRevoked(const RoomTicket& ticket) const;
    /// Whether another person has held the client id in the room while it remembers.
    bool isHeldByAnother(const std::string& designId, std::string_view clientId, std::string_view userId) const;
    /// A reply to one connection, outside any room.
    void send(Conn& conn, Message message);
    /// What the room sends, in its order.
    void toAll(const Room& room, Posting posting);
    void toOne(const Room& room, Conn& conn, Posting posting);
    void due(const std::shared_ptr<Fanout>& fanout, bool isDue);

    const std::string secret_;
    const Clock& clock_;
    const Handoff handoff_;
    const std::shared_ptr<Losses> losses_ = std::make_shared<Losses>();

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::vector<std::shared_ptr<Conn>>> users_;
    std::unordered_map<std::string, Room> rooms_;
    std::set<std::string, std::less<>> waitingLists_;  ///< Rooms whose changes wait for their beat.
    /// When, in Unix seconds on the clock of `server`, which dates the tickets too. Tickets issued until then no
    /// longer open the room.
    std::map<Revoked, int64_t> revocations_;
    /// By design and client id.
    std::unordered_map<std::string, std::map<std::string, Holder, std::less<>>> holders_;
    /// The fan-outs of rooms that have closed, while their deliveries run, for a room that opens again.
    std::unordered_map<std::string, std::weak_ptr<Fanout>> closing_;
    // To deliver once the lock is let go.
    mutable std::vector<std::shared_ptr<Fanout>> due_;
    mutable std::vector<std::pair<std::shared_ptr<Conn>, Message>> replies_;
    int64_t connections_ = 0;
    int64_t published_ = 0;
};

}  // namespace orvane::realtime
