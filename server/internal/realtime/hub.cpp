#include "realtime/hub.h"

#include <algorithm>

namespace orvane::realtime {
namespace {

constexpr Duration sweepPeriod = 5s;
constexpr Duration longestSilence = 30s;
constexpr int64_t ticketGraceSeconds = 30;
/// Browsers choose their client ids, and every change of a room goes to each of its tabs.
constexpr ptrdiff_t maxSessionsOfOnePerson = 64;
/// Every change sends the whole presence list to everyone in the room, so a crowd's changes are gathered:
/// a room's list goes out at most once in its beat, which grows with the room so that the bytes per second
/// grow with the crowd and not with its square. Tabs count, not people, since one person may open many.
constexpr Duration listBeat = 50ms;
constexpr Duration listBeatForEachTab = 2ms;
constexpr Duration listCheckPeriod = 20ms;

/// As long as a tab could come back with the room ticket that it held, its client id stays its person's.
constexpr Duration clientIdMemory = roomTicketLifetime + std::chrono::seconds(ticketGraceSeconds);

Status statusOf(const ClientMessage& message) {
    return message.status == "editing" ? Status::editing : Status::viewing;
}

bool hasPlaceFor(const Room& room, const std::string& userId) {
    const auto tabs = room.tabsOfPeople.find(userId);
    return tabs == room.tabsOfPeople.end() || tabs->second < maxSessionsOfOnePerson;
}

Duration listBeatOf(const Room& room) {
    return std::max<Duration>(listBeat, std::ssize(room.sessions) * listBeatForEachTab);
}

/// Everyone's moves go to everyone, so the pace slows as the room fills.
std::chrono::milliseconds cursorInterval(const Room& room) {
    return std::max<std::chrono::milliseconds>(50ms, (std::ssize(room.tabsOfPeople) - 1) * 5ms);
}

}  // namespace

Hub::Locked::~Locked() {
    const std::vector<std::shared_ptr<Fanout>> due = std::exchange(hub_.due_, {});
    const auto replies = std::exchange(hub_.replies_, {});
    lock_.unlock();
    for (const auto& [conn, message] : replies) {
        if (!conn->outbox.enqueue(message)) ++hub_.losses_->kicked;
    }
    for (const auto& fanout : due) fanout->deliver(hub_.handoff_);
}

std::shared_ptr<Hub> Hub::start(std::string secret, Scheduler& scheduler) {
    auto hub = std::make_shared<Hub>(std::move(secret), systemClock(), [&scheduler](auto delivery) {
        scheduler.spawn([delivery = std::move(delivery)](const Context&) mutable { delivery(); });
    });
    scheduler.every(sweepPeriod, [hub](const Context&) { hub->sweep(); });
    scheduler.every(listCheckPeriod, [hub](const Context&) { hub->sendDueLists(); });
    return hub;
}

std::shared_ptr<Conn> Hub::add(std::string userId, http::Wake wake) {
    auto conn = std::make_shared<Conn>(std::move(userId), std::move(wake));
    const Locked lock(*this);
    users_[conn->userId].push_back(conn);
    ++connections_;
    return conn;
}

void Hub::remove(Conn& conn) {
    const Locked lock(*this);
    for (const auto& [designId, clientIds] : std::map(conn.rooms)) {
        Room& room = rooms_.at(designId);
        for (const std::string& clientId : clientIds) drop(room, clientId);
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

    const Locked lock(*this);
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
        drop(room, message.clientId);
        roomChanged(room);
    }
}

Room& Hub::roomFor(const std::string& designId) {
    const auto [entry, isNew] = rooms_.try_emplace(designId, Room{.id = designId});
    if (!isNew) return entry->second;
    // A room that closes and opens again keeps one order for what it sends.
    std::shared_ptr<Fanout> fanout;
    if (const auto closing = closing_.find(designId); closing != closing_.end()) {
        fanout = closing->second.lock();
        closing_.erase(closing);
    }
    entry->second.fanout = fanout ? std::move(fanout) : std::make_shared<Fanout>(losses_);
    return entry->second;
}

bool Hub::isHeldByAnother(const std::string& designId, std::string_view clientId, std::string_view userId) const {
    const auto room = holders_.find(designId);
    if (room == holders_.end()) return false;
    const auto holder = room->second.find(clientId);
    return holder != room->second.end() && holder->second.userId != userId;
}

void Hub::join(Conn& conn, const ClientMessage& message) {
    auto ticket = verifyRoom(secret_, message.ticket, clock_.now());
    const Locked lock(*this);
    if (!ticket || ticket->userId != conn.userId || isRevoked(*ticket)) {
        return send(conn, errorMessage(message.designId, "BAD_TICKET"));
    }
    // Call signals for a tab go to whoever holds its client id, so another person may not take it up
    // while the owner's tab is away.
    if (isHeldByAnother(ticket->designId, message.clientId, conn.userId)) {
        return send(conn, errorMessage(ticket->designId, "CLIENT_TAKEN"));
    }

    Room& room = roomFor(ticket->designId);
    if (!room.sessions.contains(message.clientId) && !hasPlaceFor(room, conn.userId)) {
        return send(conn, errorMessage(room.id, "TOO_MANY_CLIENTS"));
    }
    const auto [entry, isNew] =
        room.sessions.try_emplace(message.clientId, Session{.conn = &conn, .clientId = message.clientId});
    Session& session = entry->second;
    if (session.conn != &conn) return send(conn, errorMessage(room.id, "CLIENT_TAKEN"));
    if (isNew) {
        if (room.tabsOfConns[&conn]++ == 0) due(room.fanout, room.fanout->enter(conn.shared_from_this()));
        ++room.tabsOfPeople[conn.userId];
        conn.rooms[room.id].insert(message.clientId);
        holders_[room.id].insert_or_assign(message.clientId, Holder{.userId = conn.userId});
    }

    session.ticket = *std::move(ticket);
    session.sender = senderMembers(session);
    session.color = userColor(session.ticket.userId);
    markSeen(session);
    const bool statusChanged = std::exchange(session.status, statusOf(message)) != statusOf(message);
    // The pace at once, also when the list waits for the room's beat.
    if (!(isNew || statusChanged) || !roomChanged(room)) toOne(room, conn, {.message = paceMessage(room)});
}

void Hub::presence(Room& room, Session& session, const ClientMessage& message) {
    markSeen(session);
    if (std::exchange(session.status, statusOf(message)) != statusOf(message)) roomChanged(room);
}

void Hub::markSeen(Session& session) const {
    session.lastSeen = clock_.monotonic();
    session.lastSeenTime = clock_.now();
}

Session Hub::drop(Room& room, std::string_view clientId) {
    Session session = std::move(room.sessions.extract(room.sessions.find(clientId)).mapped());
    Conn& conn = *session.conn;
    if (--room.tabsOfConns[&conn] == 0) {
        room.tabsOfConns.erase(&conn);
        conn.rooms.erase(room.id);
        due(room.fanout, room.fanout->leave(conn));
    } else {
        conn.rooms[room.id].erase(session.clientId);
    }
    if (--room.tabsOfPeople[session.ticket.userId] == 0) room.tabsOfPeople.erase(session.ticket.userId);
    holders_[room.id].at(session.clientId).released = clock_.monotonic();
    toAll(room, {.message = cursorGoneMessage(session), .lane = Lane::lossy, .counted = false});
    return session;
}

std::vector<Session> Hub::drop(Room& room, const Filter& matches) {
    std::vector<std::string> clientIds;
    for (const auto& [clientId, session] : room.sessions) {
        if (matches(session)) clientIds.push_back(clientId);
    }
    std::vector<Session> dropped;
    dropped.reserve(clientIds.size());
    for (const std::string& clientId : clientIds) dropped.push_back(drop(room, clientId));
    return dropped;
}

bool Hub::roomChanged(Room& room) {
    if (room.sessions.empty()) {
        waitingLists_.erase(room.id);
        closing_.insert_or_assign(room.id, room.fanout);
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
    const Locked lock(*this);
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
    // A browser that has not yet taken the last list gets this one in its place, so that a crowd's lists
    // cannot pile up in front of a slow reader.
    auto encode = [designId = room.id, people = collaboratorsOf(room)] { return presenceMessage(designId, people); };
    const Posting list{.lane = Lane::latest, .topic = "presence " + room.id};
    due(room.fanout, room.fanout->toAll(list, std::move(encode)));
    toAll(room, {.message = paceMessage(room), .lane = Lane::latest, .topic = "pace " + room.id});
}

void Hub::send(Conn& conn, Message message) { replies_.emplace_back(conn.shared_from_this(), std::move(message)); }

void Hub::toAll(const Room& room, Posting posting) { due(room.fanout, room.fanout->toAll(std::move(posting))); }

void Hub::toOne(const Room& room, Conn& conn, Posting posting) {
    due(room.fanout, room.fanout->toOne(conn.shared_from_this(), std::move(posting)));
}

void Hub::due(const std::shared_ptr<Fanout>& fanout, bool isDue) {
    if (isDue) due_.push_back(fanout);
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
    const Locked lock(*this);
    const Instant now = clock_.monotonic();
    const Filter expired = [now, second = unixSeconds(clock_.now())](const Session& session) {
        return now - session.lastSeen > longestSilence || session.ticket.exp < second - ticketGraceSeconds;
    };
    for (auto entry = rooms_.begin(); entry != rooms_.end();) {
        Room& room = (entry++)->second;
        const auto dropped = drop(room, expired);
        for (const Session& session : dropped) toOne(room, *session.conn, {.message = leftMessage(room.id, "expired")});
        if (!dropped.empty()) roomChanged(room);
    }
    // A ticket issued up to the revocation runs out `roomTicketLifetime` after it at the latest.
    const int64_t oldestKept = unixSeconds(clock_.now()) - roomTicketLifetime.count();
    std::erase_if(revocations_, [oldestKept](const auto& revocation) { return revocation.second < oldestKept; });
    for (auto room = holders_.begin(); room != holders_.end();) {
        std::erase_if(room->second, [now](const auto& entry) {
            return entry.second.released && now - *entry.second.released > clientIdMemory;
        });
        room = room->second.empty() ? holders_.erase(room) : std::next(room);
    }
    std::erase_if(closing_, [](const auto& entry) { return entry.second.expired(); });
}

json::Object Hub::stats() const {
    const std::lock_guard lock(mutex_);
    size_t sessions = 0;
    for (const auto& [designId, room] : rooms_) sessions += room.sessions.size();
    return {{"connections", connections_},      {"rooms", rooms_.size()},
            {"presentClients", sessions},       {"droppedCursors", losses_->droppedCursors.load()},
            {"kicked", losses_->kicked.load()}, {"published", published_}};
}

void Hub::deliver(const std::vector<std::shared_ptr<Conn>>& conns, const Message& message) {
    int64_t refused = 0;
    for (const auto& conn : conns) refused += conn->outbox.enqueue(message) ? 0 : 1;
    if (refused > 0) losses_->kicked += refused;
}

void Hub::broadcast(const Event& event) {
    const Message message = eventMessage(event);
    std::vector<std::shared_ptr<Conn>> conns;
    {
        const Locked lock(*this);
        ++published_;
        conns.reserve(connections_);
        for (const auto& [userId, held] : users_) conns.insert(conns.end(), held.begin(), held.end());
    }
    deliver(conns, message);
}

void Hub::publish(const std::vector<std::string>& userIds, const Event& event) {
    const Message message = eventMessage(event);
    std::vector<std::shared_ptr<Conn>> conns;
    {
        const Locked lock(*this);
        ++published_;
        for (const std::string& userId : userIds) {
            const auto user = users_.find(userId);
            if (user != users_.end()) conns.insert(conns.end(), user->second.begin(), user->second.end());
        }
    }
    deliver(conns, message);
}

void Hub::revoke(std::string_view designId, std::string_view userId, std::string_view via) {
    revoke(designId, userId, via, unixSeconds(clock_.now()));
}

void Hub::revoke(std::string_view designId, std::string_view userId, std::string_view via, int64_t at) {
    const Locked lock(*this);
    // The tickets that were handed out before would open the room again until they run out.
    const auto [revoked, isNew] =
        revocations_.try_emplace({std::string(designId), std::string(userId), std::string(via)}, at);
    if (!isNew) revoked->second = std::max(revoked->second, at);

    const auto entry = rooms_.find(std::string(designId));
    if (entry == rooms_.end()) return;
    Room& room = entry->second;

    auto dropped = drop(room, [&](const Session& session) {
        return (userId.empty() || session.ticket.userId == userId) && (via.empty() || session.ticket.via == via);
    });
    if (dropped.empty()) return;
    const Message left = leftMessage(room.id, "access");
    for (const Session& session : dropped) toOne(room, *session.conn, {.message = left});

    // Sound flows between browsers, not through us: only they can hang up on someone who lost access. The
    // signals are encoded as they are delivered, each once; what differs for each receiver is its client id,
    // which goes in as its socket writes them.
    auto signals = std::make_shared<GoneSignals>();
    for (const Session& session : dropped) signals->removed.push_back({.conn = session.conn->shared_from_this()});
    for (const auto& [clientId, other] : room.sessions) {
        signals->staying.push_back({.conn = other.conn->shared_from_this(), .clientId = clientId});
    }
    signals->encode = [dropped = std::move(dropped)](auto& removedTabs, auto& stayingTabs) {
        constexpr Signal gone{"", "gone"};
        auto toStaying = std::make_shared<std::vector<Addressed>>();
        toStaying->reserve(dropped.size());
        for (size_t n = 0; n < dropped.size(); ++n) {
            removedTabs[n].own = callEvent(dropped[n], dropped[n], gone);
            toStaying->push_back(addressedCallEvent(dropped[n], gone));
        }
        for (GoneSignals::Staying& tab : stayingTabs) tab.clientId = jsonStringContents(tab.clientId);
        return GoneSignals::ToStaying(std::move(toStaying));
    };
    due(room.fanout, room.fanout->signal(std::move(signals)));
    roomChanged(room);
}

void Hub::renameUser(std::string_view userId, std::string_view name) { changeTickets(userId, &RoomTicket::name, name); }

void Hub::setAvatar(std::string_view userId, std::string_view url) {
    changeTickets(userId, &RoomTicket::avatarUrl, url);
}

void Hub::changeTickets(std::string_view userId, std::string RoomTicket::* member, std::string_view value) {
    const Locked lock(*this);
    const auto user = users_.find(std::string(userId));
    if (user == users_.end()) return;
    std::set<std::string> designIds;
    for (const auto& conn : user->second) {
        for (const auto& [designId, clientIds] : conn->rooms) designIds.insert(designId);
    }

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
