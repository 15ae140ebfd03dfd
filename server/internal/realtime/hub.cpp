#include "realtime/hub.h"

#include <algorithm>

namespace orvane::realtime {
namespace {

constexpr Duration sweepPeriod = 5s;
constexpr Duration longestSilence = 30s;
constexpr int64_t ticketGraceSeconds = 30;
/// Browsers choose their client ids, and a revocation costs the product of the sessions that go and that stay,
/// all under the hub's lock.
constexpr ptrdiff_t maxSessionsOfOnePerson = 64;
/// Every change sends the whole presence list to everyone in the room, so a crowd's changes are gathered:
/// a room's list goes out at most once in its beat, which grows with the room so that the bytes per second
/// grow with the crowd and not with its square. Tabs count, not people, since one person may open many.
constexpr Duration listBeat = 50ms;
constexpr Duration listBeatForEachTab = 2ms;
constexpr Duration listCheckPeriod = 20ms;

Status statusOf(const ClientMessage& message) {
    return message.status == "editing" ? Status::editing : Status::viewing;
}

bool hasPlaceFor(const Room& room, std::string_view userId) {
    const auto isTheirs = [userId](const auto& entry) { return entry.second.ticket.userId == userId; };
    return std::ranges::count_if(room.sessions, isTheirs) < maxSessionsOfOnePerson;
}

Duration listBeatOf(const Room& room) {
    return std::max<Duration>(listBeat, std::ssize(room.sessions) * listBeatForEachTab);
}

/// Everyone's moves go to everyone, so the pace slows as the room fills.
std::chrono::milliseconds cursorInterval(const Room& room) {
    std::set<std::string_view> people;
    for (const Conn* conn : room.conns) people.insert(conn->userId);
    return std::max<std::chrono::milliseconds>(50ms, (std::ssize(people) - 1) * 5ms);
}

}  // namespace

std::shared_ptr<Hub> Hub::start(std::string secret, Scheduler& scheduler) {
    auto hub = std::make_shared<Hub>(std::move(secret));
    scheduler.every(sweepPeriod, [hub](const Context&) { hub->sweep(); });
    scheduler.every(listCheckPeriod, [hub](const Context&) { hub->sendDueLists(); });
    return hub;
}

std::shared_ptr<Conn> Hub::add(std::string userId, http::Wake wake) {
    auto conn = std::make_shared<Conn>(std::move(userId), std::move(wake));
    const std::lock_guard lock(mutex_);
    users_[conn->userId].push_back(conn);
    ++connections_;
    return conn;
}

void Hub::remove(Conn& conn) {
    const std::lock_guard lock(mutex_);
    for (const std::string& designId : std::exchange(conn.rooms, {})) {
        Room& room = rooms_.at(designId);
        drop(room, [&](const Session& session) { return session.conn == &conn; });
        roomChanged(room);
    }
    const auto user = users_.find(conn.userId);
    std::erase_if(user->second, [&](const auto& held) { return held.get() == &conn; });
    if (user->second.empty()) users_.erase(user);
    --connections_;
}

void Hub::receive(Conn& conn, std::string_view text) {
    const auto message = parseClientMessage(text);
    if (!message) return;
    if (message->t == "join") return join(conn, *message);

    const std::lock_guard lock(mutex_);
    if (const auto room = rooms_.find(message->designId); room != rooms_.end()) {
        const auto session = room->second.sessions.find(message->clientId);
        if (session != room->second.sessions.end() && session->second.conn == &conn) {
            return handle(room->second, session->second, *message);
        }
    }
    if (message->t == "presence" || message->t == "inCall" || message->t == "call") {
        send(conn, leftMessage(message->designId, "not-joined"));
    }
}

void Hub::handle(Room& room, Session& session, const ClientMessage& message) {
    if (message.t == "cursor") return cursor(room, session, message);
    if (message.t == "view") return view(room, session, message);
    if (message.t == "chat") return chat(room, session, message);
    if (message.t == "presence") return presence(room, session, message);
    if (message.t == "inCall") return setInCall(room, session, message);
    if (message.t == "call") return call(room, session, message);
    if (message.t == "leave") {
        drop(room, [&](const Session& other) { return other.clientId == message.clientId; });
        roomChanged(room);
    }
}

void Hub::join(Conn& conn, const ClientMessage& message) {
    auto ticket = verifyRoom(secret_, message.ticket, clock_.now());
    const std::lock_guard lock(mutex_);
    if (!ticket || ticket->userId != conn.userId || isRevoked(*ticket)) {
        return send(conn, errorMessage(message.designId, "BAD_TICKET"));
    }

    Room& room = rooms_.try_emplace(ticket->designId, Room{.id = ticket->designId}).first->second;
    if (!room.sessions.contains(message.clientId) && !hasPlaceFor(room, conn.userId)) {
        return send(conn, errorMessage(room.id, "TOO_MANY_CLIENTS"));
    }
    const auto [entry, isNew] =
        room.sessions.try_emplace(message.clientId, Session{.conn = &conn, .clientId = message.clientId});
    Session& session = entry->second;
    if (session.conn != &conn) return send(conn, errorMessage(room.id, "CLIENT_TAKEN"));
    if (conn.rooms.insert(room.id).second) room.conns.push_back(&conn);

    session.ticket = *std::move(ticket);
    session.sender = senderMembers(session);
    markSeen(session);
    const bool statusChanged = std::exchange(session.status, statusOf(message)) != statusOf(message);
    // The pace at once, also when the list waits for the room's beat.
    if (!(isNew || statusChanged) || !roomChanged(room)) send(conn, paceMessage(room));
}

void Hub::presence(Room& room, Session& session, const ClientMessage& message) {
    markSeen(session);
    if (std::exchange(session.status, statusOf(message)) != statusOf(message)) roomChanged(room);
}

void Hub::markSeen(Session& session) const {
    session.lastSeen = clock_.monotonic();
    session.lastSeenTime = clock_.now();
}

std::vector<Session> Hub::drop(Room& room, const Filter& matches) {
    std::vector<Session> dropped;
    for (auto entry = room.sessions.begin(); entry != room.sessions.end();) {
        const auto current = entry++;
        if (matches(current->second)) dropped.push_back(std::move(room.sessions.extract(current).mapped()));
    }
    if (dropped.empty()) return dropped;

    std::set<Conn*> staying;
    for (const auto& [clientId, session] : room.sessions) staying.insert(session.conn);
    room.conns.assign(staying.begin(), staying.end());
    for (const Session& session : dropped) {
        if (!staying.contains(session.conn)) session.conn->rooms.erase(room.id);
        const Message gone = cursorGoneMessage(session);
        for (Conn* conn : room.conns) conn->outbox.enqueueCursor(gone);
    }
    return dropped;
}

bool Hub::roomChanged(Room& room) {
    if (room.sessions.empty()) {
        waitingLists_.erase(room.id);
        rooms_.erase(rooms_.find(room.id));
        return false;
    }
    // A lone change goes out at once; those that follow it wait for the beat.
    const Instant now = clock_.monotonic();
    if (room.lastListed && now - *room.lastListed < listBeatOf(room)) {
        waitingLists_.insert(room.id);
        return false;
    }
    waitingLists_.erase(room.id);
    sendList(room, now);
    return true;
}

void Hub::sendDueLists() {
    const std::lock_guard lock(mutex_);
    const Instant now = clock_.monotonic();
    for (auto designId = waitingLists_.begin(); designId != waitingLists_.end();) {
        Room& room = rooms_.at(*designId);
        const Instant due = *room.lastListed + listBeatOf(room);
        if (now < due) {
            ++designId;
            continue;
        }
        designId = waitingLists_.erase(designId);
        // On the beat's own time, so that the delay of this check does not add up from beat to beat.
        sendList(room, now - due < listCheckPeriod ? due : now);
    }
}

void Hub::sendList(Room& room, Instant beat) {
    room.lastListed = beat;
    room.interval = cursorInterval(room);
    const Message people = presenceMessage(room);
    const Message pace = paceMessage(room);
    // A browser that has not yet taken the last list gets this one in its place, so that a crowd's lists
    // cannot pile up in front of a slow reader.
    const std::string peopleTopic = "presence " + room.id, paceTopic = "pace " + room.id;
    for (Conn* conn : room.conns) {
        if (!conn->outbox.enqueueLatest(peopleTopic, people)) ++kicked_;
        if (!conn->outbox.enqueueLatest(paceTopic, pace)) ++kicked_;
    }
}

void Hub::send(Conn& conn, const Message& message) {
    if (!conn.outbox.enqueue(message)) ++kicked_;
}

bool Hub::isRevoked(const RoomTicket& ticket) const {
    // A ticket knows only its expiry, in whole seconds; one issued in the revocation's own second may have
    // come before it, so it is refused too.
    const int64_t issued = ticket.exp - roomTicketLifetime.count();
    for (const std::string& userId : {ticket.userId, std::string()}) {
        for (const std::string& via : {ticket.via, std::string()}) {
            const auto revoked = revocations_.find({ticket.designId, userId, via});
            if (revoked != revocations_.end() && issued <= revoked->second) return true;
        }
    }
    return false;
}

void Hub::sweep() {
    const std::lock_guard lock(mutex_);
    const Filter expired = [now = clock_.monotonic(), second = unixSeconds(clock_.now())](const Session& session) {
        return now - session.lastSeen > longestSilence || session.ticket.exp < second - ticketGraceSeconds;
    };
    for (auto entry = rooms_.begin(); entry != rooms_.end();) {
        Room& room = (entry++)->second;
        const auto dropped = drop(room, expired);
        for (const Session& session : dropped) send(*session.conn, leftMessage(room.id, "expired"));
        if (!dropped.empty()) roomChanged(room);
    }
    // A ticket issued up to the revocation runs out `roomTicketLifetime` after it at the latest.
    const int64_t oldestKept = unixSeconds(clock_.now()) - roomTicketLifetime.count();
    std::erase_if(revocations_, [oldestKept](const auto& revocation) { return revocation.second < oldestKept; });
}

json::Object Hub::stats() const {
    const std::lock_guard lock(mutex_);
    size_t sessions = 0;
    for (const auto& [designId, room] : rooms_) sessions += room.sessions.size();
    return {{"connections", connections_},       {"rooms", rooms_.size()}, {"presentClients", sessions},
            {"droppedCursors", droppedCursors_}, {"kicked", kicked_},      {"published", published_}};
}

void Hub::broadcast(const Event& event) {
    const Message message = eventMessage(event);
    const std::lock_guard lock(mutex_);
    ++published_;
    for (const auto& [userId, conns] : users_) {
        for (const auto& conn : conns) send(*conn, message);
    }
}

void Hub::publish(const std::vector<std::string>& userIds, const Event& event) {
    const Message message = eventMessage(event);
    const std::lock_guard lock(mutex_);
    ++published_;
    for (const std::string& userId : userIds) {
        const auto user = users_.find(userId);
        if (user == users_.end()) continue;
        for (const auto& conn : user->second) send(*conn, message);
    }
}

void Hub::revoke(std::string_view designId, std::string_view userId, std::string_view via) {
    revoke(designId, userId, via, unixSeconds(clock_.now()));
}

void Hub::revoke(std::string_view designId, std::string_view userId, std::string_view via, int64_t at) {
    const std::lock_guard lock(mutex_);
    // The tickets that were handed out before would open the room again until they run out.
    const auto [revoked, isNew] =
        revocations_.try_emplace({std::string(designId), std::string(userId), std::string(via)}, at);
    if (!isNew) revoked->second = std::max(revoked->second, at);

    const auto entry = rooms_.find(std::string(designId));
    if (entry == rooms_.end()) return;
    Room& room = entry->second;

    const auto dropped = drop(room, [&](const Session& session) {
        return (userId.empty() || session.ticket.userId == userId) && (via.empty() || session.ticket.via == via);
    });
    for (const Session& session : dropped) send(*session.conn, leftMessage(room.id, "access"));
    // Sound flows between browsers, not through us: only they can hang up on someone who lost access.
    constexpr Signal gone{"", "gone"};
    for (const Session& session : dropped) {
        send(*session.conn, callEvent(session, session, gone));
        for (const auto& [clientId, other] : room.sessions) send(*other.conn, callEvent(session, other, gone));
    }
    if (!dropped.empty()) roomChanged(room);
}

void Hub::renameUser(std::string_view userId, std::string_view name) { changeTickets(userId, &RoomTicket::name, name); }

void Hub::setAvatar(std::string_view userId, std::string_view url) {
    changeTickets(userId, &RoomTicket::avatarUrl, url);
}

void Hub::changeTickets(std::string_view userId, std::string RoomTicket::* member, std::string_view value) {
    const std::lock_guard lock(mutex_);
    const auto user = users_.find(std::string(userId));
    if (user == users_.end()) return;
    std::set<std::string> designIds;
    for (const auto& conn : user->second) designIds.insert(conn->rooms.begin(), conn->rooms.end());

    for (const std::string& designId : designIds) {
        Room& room = rooms_.at(designId);
        for (auto& [clientId, session] : room.sessions) {
            if (session.ticket.userId != userId) continue;
            session.ticket.*member = value;
            session.sender = senderMembers(session);
        }
        roomChanged(room);
    }
}

}  // namespace orvane::realtime
