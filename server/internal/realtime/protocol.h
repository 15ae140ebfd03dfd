#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "realtime/publisher.h"
#include "realtime/room.h"

/// The messages that browsers and the hub exchange. docs/api/realtime.md lists them.
namespace orvane::realtime {

/// Everything that a browser can send; `t` says which members count.
struct ClientMessage {
    std::string t, designId, clientId;
    std::string status, ticket;
    std::string pageId, following, text;
    std::optional<double> x, y, w, h;
    bool gone = false;
    bool on = false;
    std::string to, callId, kind, data;
};

/// None for what is to be ignored: anything that is not a message, or breaks the limits of its kind.
std::optional<ClientMessage> parseClientMessage(std::string_view text);

/// The same for a person in every room and in both programs.
std::string_view userColor(std::string_view userId);
/// The value of `Session::sender`.
std::string senderMembers(const Session& session);

/// One person in a room's presence list.
struct Collaborator {
    std::string userId, name, email, avatarUrl;
    std::string_view status = "viewing";
    std::string_view color;
    Time lastSeen;
    std::string clientId, callClientId;

    static constexpr std::string_view omitEmpty[] = {"avatarUrl", "callClientId"};
};
BOOST_DESCRIBE_STRUCT(Collaborator, (),
                      (userId, name, email, avatarUrl, status, color, lastSeen, clientId, callClientId))

/// Who is in the room, as it is now: taken under the hub's lock, and encoded after it.
std::vector<Collaborator> collaboratorsOf(const Room& room);

Message eventMessage(const Event& event);
Message presenceMessage(std::string_view designId, const std::vector<Collaborator>& people);
Message paceMessage(const Room& room);
Message leftMessage(std::string_view designId, std::string_view reason);
Message errorMessage(std::string_view designId, std::string_view code);

Message cursorMessage(const Session& from, const ClientMessage& move);
Message cursorGoneMessage(const Session& from);
Message viewMessage(const Session& from, const ClientMessage& view);
Message chatMessage(const Session& from, const ClientMessage& chat);

struct Signal {
    std::string_view callId;
    std::string_view kind;
    std::string_view data = {};
};
Message callEvent(const Session& from, const Session& to, const Signal& signal);

/// The same signal for every tab that gets it, addressed to each.
Addressed addressedCallEvent(const Session& from, const Signal& signal);
/// A text as it stands between the quotes of a JSON string.
std::string jsonStringContents(std::string_view text);

}  // namespace orvane::realtime
