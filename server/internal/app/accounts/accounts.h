#pragma once

namespace orvane::app {

struct Server;

/// Signing up, in and out.
void registerPasswordAccounts(Server& server);
/// Address verification and password reset.
void registerEmailLinks(Server& server);
/// The desktop app's sign-in, and the server information that it asks for first.
void registerDesktopSignIn(Server& server);
void registerAvatars(Server& server);

}  // namespace orvane::app
