// What the hub passes between collaborators without keeping it: cursors, views, chat and call signals.
#include <algorithm>

#include "realtime/hub.h"

namespace orvane::realtime {
namespace {

constexpr Duration viewGap = 100ms;
constexpr Duration ringGap = 2s;
constexpr int64_t chatsPerSecond = 20;
constexpr Duration signalWindow = 10s;
constexpr int64_t signalsPerWindow = 300;
constexpr int64_t maxPeopleInCall = 6;

}  // namespace

// Leaving skips the pace: `gone` makes the gap zero, so a cursor's removal is not held back by a
// move just before it. For moves, a room interval of 100 ms gives a gap of 80 ms.
void Hub::cursor(const Room& room, Session& session, const ClientMessage& message) {
    // A little under the pace that browsers are told, since the network bunches their messages.
    const Duration gap = message.gone ? 0s : Duration(room.interval) * 4 / 5;
    if (!session.cursors.admit(clock_.monotonic(), gap)) return;
    toAll(room, {.message = message.gone ? cursorGoneMessage(session) : cursorMessage(session, message),
                 .lane = Lane::lossy});
}

void Hub::view(const Room& room, Session& session, const ClientMessage& message) {
    if (session.views.admit(clock_.monotonic(), viewGap))
        toAll(room, {.message = viewMessage(session, message), .lane = Lane::lossy});
}

// Chat takes the default reliable lane, so it arrives in order, and a refusal stays out of the
// hub's figures. Past the limit, a message is dropped without a reply.
void Hub::chat(const Room& room, Session& session, const ClientMessage& message) {
    if (!session.chats.admit(clock_.monotonic(), 1s, chatsPerSecond)) return;
    toAll(room, {.message = chatMessage(session, message), .counted = false});
}

void Hub::setInCall(Room& room, Session& session, const ClientMessage& message) {
    // A repeated on or off ends here, so it causes no room change.
    if (message.on == session.inCall) return;
    if (message.on) {
        // The person's own tabs don't count, so someone already in a full call can still move it
        // to another tab: of six people, `others` is then five.
        const auto others = std::ranges::count_if(room.sessions, [&](const auto& entry) {
            return entry.second.inCall && entry.second.ticket.userId != session.ticket.userId;
        });
        if (others >= maxPeopleInCall)
            return toOne(room, *session.conn, {.message = callEvent(session, session, {"room", "full"})});
        // This session's flag is still false here, so only the person's other tabs are told
        // `moved`. Setting it before the loop would make the new tab evict itself.
        for (auto& [clientId, tab] : room.sessions) {
            if (tab.ticket.userId == session.ticket.userId && std::exchange(tab.inCall, false)) {
                toOne(room, *tab.conn, {.message = callEvent(session, tab, {"room", "moved"})});
            }
        }
    }
    session.inCall = message.on;
    roomChanged(room);
}

void Hub::call(const Room& room, Session& session, const ClientMessage& message) {
    const Instant now = clock_.monotonic();
    const bool isRing = message.kind == "ring";
    if (!session.signals.admit(now, signalWindow, signalsPerWindow)) return;
    // A ring must pass both limits, other signals only the first.
    if (isRing && !session.rings.admit(now, ringGap)) return;

    const auto target = room.sessions.find(message.to);
    // A person's own tabs count as unreachable, like a client id that has left the room.
    if (target != room.sessions.end() && target->second.ticket.userId != session.ticket.userId) {
        const Signal signal{message.callId, message.kind, message.data};
        toOne(room, *target->second.conn, {.message = callEvent(session, target->second, signal)});
    } else if (isRing) {
        // Only a ring gets an answer when nobody can be reached; other signals are dropped
        // silently.
        toOne(room, *session.conn, {.message = callEvent(session, session, {message.callId, "unavailable"})});
    }
}

}  // namespace orvane::realtime
