#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/core/server.h"
#include "app/core/user.h"

namespace orvane::app {

/// Everyone who can see the design now, in no particular order and without their avatars.
Result<std::vector<User>> notifyAudience(const db::Execer& db, std::string_view designId);

/// Without the avatar; `db::errNoRows` when there is no such account.
Result<User> notifyPerson(const db::Execer& db, std::string_view userId);

/// Tells the person's open windows to fetch their notifications again.
void notificationsChanged(const Server& server, const std::string& userId);

}  // namespace orvane::app
