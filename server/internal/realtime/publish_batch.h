#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "json/record.h"

/// The body of "POST /internal/publish": a JSON array of items, each one call of the `Publisher`.
namespace orvane::realtime {

inline constexpr size_t maxBatchSize = 8 * MiB;

struct AvatarItem {
    std::string userId, url;
};
BOOST_DESCRIBE_STRUCT(AvatarItem, (), (userId, url))

struct RenameItem {
    std::string userId, name;
};
BOOST_DESCRIBE_STRUCT(RenameItem, (), (userId, name))

struct RevokeItem {
    std::string designId, userId, via;
    /// When access was taken, in Unix seconds on the sender's clock, which also dates its tickets; left out by
    /// older senders, whose revocations then date from their arrival.
    int64_t at = 0;
    static constexpr std::string_view omitEmpty[] = {"userId", "via", "at"};
};
BOOST_DESCRIBE_STRUCT(RevokeItem, (), (designId, userId, via, at))

/// An `Event` whose payload crosses exactly as it was written.
struct EventItem {
    std::string service, event;
    json::Raw payload;
};
BOOST_DESCRIBE_STRUCT(EventItem, (), (service, event, payload))

struct PublishItem {
    std::optional<AvatarItem> avatar;
    std::vector<std::string> userIds;
    bool broadcast = false;
    std::optional<EventItem> event;
    std::optional<RevokeItem> revoke;
    std::optional<RenameItem> rename;
    static constexpr std::string_view omitEmpty[] = {"avatar", "userIds", "broadcast", "event", "revoke", "rename"};
};
BOOST_DESCRIBE_STRUCT(PublishItem, (), (avatar, userIds, broadcast, event, revoke, rename))

}  // namespace orvane::realtime
