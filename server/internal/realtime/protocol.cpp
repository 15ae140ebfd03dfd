/*
 * Turns browser text into checked ClientMessage values and builds the JSON texts that go back.
 * Incoming text passes parseClientMessage, which applies the limits of its kind, so the cursor,
 * view and chat builders copy members without checking them again. Those builders use SenderEvent,
 * which splices in what senderMembers encoded beforehand; the other messages are encoded whole.
 * Nothing here takes a lock, so whoever calls collaboratorsOf must hold the one that guards the
 * room.
 */
#include "realtime/protocol.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "base/crypto.h"

namespace orvane::realtime {

BOOST_DESCRIBE_STRUCT(ClientMessage, (),
                      (t, designId, clientId, pageId, x, y, status, ticket, following, text, w, h, gone, on, to, callId,
                       kind, data))

namespace {

// These limits count the bytes of decoded strings, not characters: 800 bytes hold 800 ASCII
// letters but only 200 emoji of four bytes each.
constexpr size_t maxIdSize = 64;
constexpr size_t maxChatSize = 800;
constexpr size_t maxSignalSize = 16384;
constexpr double maxCoordinate = 1'000'000;

/// The hub's own kinds ("unavailable", "full", "moved", "gone") cannot be sent by a browser.
constexpr std::array<std::string_view, 10> callKinds{"ring",  "accept", "decline", "busy", "end",
                                                     "offer", "answer", "ice",     "mute", "stay"};
constexpr std::array<std::string_view, 10> palette{"#7c3aed", "#0284c7", "#16a34a", "#ea580c", "#db2777",
                                                   "#0891b2", "#9333ea", "#ca8a04", "#e11d48", "#2563eb"};

bool isId(std::string_view text) { return !text.empty() && text.size() <= maxIdSize; }
// A missing coordinate fails, and so do infinity and NaN, which is less than nothing. The bound
// itself is out: 999999.5 passes and 1000000 does not.
bool finite(std::optional<double> coordinate) { return coordinate && std::abs(*coordinate) < maxCoordinate; }

bool keepsItsLimits(const ClientMessage& message) {
    const bool placed = isId(message.pageId) && finite(message.x) && finite(message.y);
    if (message.t == "cursor") return message.gone || placed;
    if (message.t == "chat") return placed && message.text.size() <= maxChatSize;
    if (message.t == "view") {
        return placed && finite(message.w) && finite(message.h) && message.w > 0.0 && message.h > 0.0 &&
               message.following.size() <= maxIdSize;
    }
    if (message.t == "call") {
        return std::ranges::count(callKinds, message.kind) > 0 && isId(message.to) && isId(message.callId) &&
               message.data.size() <= maxSignalSize;
    }
    return true;
}

/// Builds an event about a sender by appending, since cursor moves are most of all traffic.
class SenderEvent {
public:
    SenderEvent(std::string_view event, const Session& from) {
        text_.reserve(from.sender.size() + 192);
        // The payload stays open after the sender's members. Each later member brings its own
        // leading comma, so `from.sender` must hold at least one member; finish adds the two
        // closing braces.
        text_.append(R"({"t":"event","service":"Document","event":")").append(event).append(R"(","payload":{)");
        text_ += from.sender;
    }

    template <class T>
    SenderEvent& add(std::string_view key, const T& value) {
        text_.append(",\"").append(key).append("\":");
        json::write(text_, value);
        return *this;
    }

    /// Never with an exponent, which can take all the digits of the smallest double.
    SenderEvent& addCoordinate(std::string_view key, std::optional<double> value) {
        // In fixed form 5e-324 takes 326 characters: "0.", 323 zeros and the 5; a sign adds one.
        // The slice only points into this buffer, which is enough because add writes the digits
        // out before returning.
        std::array<char, 350> digits;  // NOLINT(*-member-init)
        const char* end = std::to_chars(digits.begin(), digits.end(), value.value_or(0), std::chars_format::fixed).ptr;
        return add(key, json::Slice{{digits.data(), end}});
    }

    SenderEvent& addPlace(const ClientMessage& message) {
        return add("pageId", message.pageId).addCoordinate("x", message.x).addCoordinate("y", message.y);
    }

    Message finish() { return share(std::move(text_ += "}}")); }

private:
    std::string text_;
};

Message encodeMessage(const json::Object& message) { return share(json::encode(message)); }

}  // namespace

std::vector<Collaborator> collaboratorsOf(const Room& room) {
    std::vector<Collaborator> people;
    std::unordered_map<std::string_view, size_t> places;
    places.reserve(room.tabsOfPeople.size());
    people.reserve(room.tabsOfPeople.size());
    for (const auto& [clientId, session] : room.sessions) {
        const RoomTicket& ticket = session.ticket;
        // The index is taken before the push, so it is where a new person lands. With tabs a and c
        // of one user and b of another, a gets place 0, b gets 1, and c finds 0 again. The keys
        // are views into the tickets, so the room must not change during the loop.
        const auto [place, isNew] = places.emplace(ticket.userId, people.size());
        if (isNew) {
            people.push_back({.userId = ticket.userId,
                              .name = ticket.name,
                              .email = ticket.email,
                              .avatarUrl = ticket.avatarUrl,
                              .color = session.color});
        }
        Collaborator& person = people[place->second];
        // The most recently seen tab lends its client id; on a tie the one that sorts first keeps
        // it, since the map is walked in that order.
        if (session.lastSeenTime > person.lastSeen) {
            person.lastSeen = session.lastSeenTime;
            person.clientId = clientId;
        }
        // One editing tab is enough, for nothing sets the status back. With several tabs in a
        // call, the last by client id is kept.
        if (session.status == Status::editing) person.status = "editing";
        if (session.inCall) person.callClientId = clientId;
    }
    return people;
}

std::optional<ClientMessage> parseClientMessage(std::string_view text) {
    std::optional<ClientMessage> message(std::in_place);
    // The limits are read only once decoding has succeeded, and a failure at any step drops the
    // whole value, so a caller never sees a half-filled message.
    if (!json::decodeInto(text, *message) || !isId(message->clientId) || !keepsItsLimits(*message)) message.reset();
    return message;
}

std::string_view userColor(std::string_view userId) {
    uint32_t number = 0;
    // Reads four bytes as a big-endian number: 0, 0, 1, 2 give 258, and 258 % 10 picks index 8.
    // Without the cast, a negative char would be sign-extended and set all the higher bits.
    for (const char byte : sha256(userId).substr(0, 4)) number = number << 8 | static_cast<unsigned char>(byte);
    return palette[number % palette.size()];
}

std::string senderMembers(const Session& session) {
    const RoomTicket& ticket = session.ticket;
    const std::string object = json::encode(json::Object{{"clientId", session.clientId},
                                                         {"color", userColor(ticket.userId)},
                                                         {"designId", ticket.designId},
                                                         {"name", ticket.name.empty() ? ticket.email : ticket.name},
                                                         {"userId", ticket.userId}});
    // Drops the outer braces so that SenderEvent can continue the object: {"a":1}, 7 characters,
    // becomes "a":1, 5 characters.
    return object.substr(1, object.size() - 2);
}

Message eventMessage(const Event& event) {
    std::string text = json::encode(event);
    // Goes in right behind the opening brace; its trailing comma relies on Event having members to
    // follow.
    text.insert(1, R"("t":"event",)");
    return share(std::move(text));
}

Message presenceMessage(std::string_view designId, const std::vector<Collaborator>& people) {
    return eventMessage(
        {"Document", "presenceChanged", json::Object{{"designId", designId}, {"collaborators", people}}});
}

Message paceMessage(const Room& room) {
    return encodeMessage({{"t", "pace"}, {"designId", room.id}, {"interval", room.interval.count()}});
}

Message leftMessage(std::string_view designId, std::string_view reason) {
    return encodeMessage({{"t", "left"}, {"designId", designId}, {"reason", reason}});
}

Message errorMessage(std::string_view designId, std::string_view code) {
    return encodeMessage({{"t", "error"}, {"designId", designId}, {"code", code}});
}

Message cursorMessage(const Session& from, const ClientMessage& move) {
    return SenderEvent("cursorMoved", from).addPlace(move).finish();
}

Message cursorGoneMessage(const Session& from) { return SenderEvent("cursorMoved", from).add("gone", true).finish(); }

Message viewMessage(const Session& from, const ClientMessage& view) {
    SenderEvent event("viewMoved", from);
    event.addPlace(view).addCoordinate("w", view.w).addCoordinate("h", view.h);
    if (!view.following.empty()) event.add("following", view.following);
    return event.finish();
}

Message chatMessage(const Session& from, const ClientMessage& chat) {
    return SenderEvent("cursorChat", from).addPlace(chat).add("text", chat.text).finish();
}

Message callEvent(const Session& from, const Session& to, const Signal& signal) {
    return eventMessage({"Document", "callSignal",
                         json::Object{{"designId", from.ticket.designId},
                                      {"to", to.clientId},
                                      {"from", from.clientId},
                                      {"userId", from.ticket.userId},
                                      {"name", from.ticket.name},
                                      {"color", userColor(from.ticket.userId)},
                                      {"callId", signal.callId},
                                      {"kind", signal.kind},
                                      {"data", signal.data}}});
}

Addressed addressedCallEvent(const Session& from, const Signal& signal) {
    const Message whole = callEvent(from, Session{}, signal);
    // The receiver is the last member but one, and no string in front of it holds a bare quote.
    constexpr std::string_view to = R"(,"to":")";
    // The empty Session left "to":"" in the text. `to` has 7 characters and ends with the first of
    // those two quotes, so the cut falls between them. An id put between the halves has to be
    // escaped, as jsonStringContents does.
    const size_t end = whole->rfind(R"(,"to":"")") + to.size();
    return {whole->substr(0, end), whole->substr(end)};
}

std::string jsonStringContents(std::string_view text) {
    std::string quoted;
    json::writeString(quoted, text);
    // The text a"b is written as "a\"b", 6 characters, of which the middle 4 are kept.
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace orvane::realtime
