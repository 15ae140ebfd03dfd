#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

/// The hub looks nothing up: all that it knows of a person comes from short-lived tickets, which `server`
/// signs with the secret that both hold.
namespace orvane::realtime {

/// Every failure is this one, so that nobody learns which check refused them.
inline constexpr ErrorKind errBadTicket{"invalid or expired ticket"};

inline constexpr std::chrono::seconds connectTicketLifetime{60};
inline constexpr std::chrono::seconds roomTicketLifetime{120};

/// Opens a WebSocket.
struct ConnectTicket {
    std::string userId;
    int64_t exp = 0;  ///< The last Unix second in which it is valid.
};

/// Enters one design's room.
struct RoomTicket {
    std::string userId;
    std::string designId;
    std::string via;  ///< How the person reaches the design, so that revoking one way finds them.
    std::string name;
    std::string email;
    std::string avatarUrl;
    int64_t exp = 0;
};

std::string sign(std::string_view secret, const ConnectTicket& ticket);
std::string sign(std::string_view secret, const RoomTicket& ticket);
Result<ConnectTicket> verifyConnect(std::string_view secret, std::string_view text, Time now);
Result<RoomTicket> verifyRoom(std::string_view secret, std::string_view text, Time now);

/// The bearer token with which `server` publishes to the realtime service.
std::string publishToken(std::string_view secret);

}  // namespace orvane::realtime
