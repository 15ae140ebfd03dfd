#pragma once

#include "base/context.h"

namespace orvane::app {

struct Server;

/// Signing in with Google, OpenID Connect and SAML. Asks the configured providers for their details, and fails
/// when Google does not give them; a failure of the other two only turns that sign-in off.
Result<> registerSingleSignOn(const Context& ctx, Server& server);

}  // namespace orvane::app
