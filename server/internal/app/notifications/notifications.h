#pragma once

#include "app/core/server.h"

namespace orvane::app {

/// Adds the methods behind the bell, the routes that stop e-mail, and the two comment jobs of
/// `server.notify`, whose loop must not have started.
void registerNotifications(Server& server);

}  // namespace orvane::app
