#pragma once

#include <string>
#include <string_view>

#include "app/core/server.h"

/// Codes that carry a sign-in to where the browser's cookie does not go: the desktop app and the developer
/// host. Each works once, for 60 seconds.
namespace orvane::app {

inline constexpr ErrorKind errCodeUnusable{"the sign-in code is unknown, used or expired"};

/// A code for `userId`, who is signed in with `request`. Fails when that session has ended meanwhile.
Result<std::string> issueDesktopCode(const Server& server, const http::Request& request, std::string_view userId);

/// Trades the code for the token of a new session (a browser gets it through `setSessionCookie`). Any failure
/// to take the code is `errCodeUnusable`; after another failure the code is used up all the same.
Result<std::string> consumeDesktopCode(const Server& server, const Context& ctx, std::string_view code,
                                       std::string_view userAgent);

/// Ends every session and code of the account, including those being made at this moment.
Result<> signOutEverywhere(const db::Transaction& tx, std::string_view userId);

}  // namespace orvane::app
