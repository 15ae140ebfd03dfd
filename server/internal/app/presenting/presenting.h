#pragma once

#include "app/core/server.h"

namespace orvane::app {

/// Adds the "Live" methods, the audience's page and the routes that it calls.
void registerLive(Server& server);

/// Adds the "Remote" methods, the phone's page and the routes that it calls.
void registerRemote(Server& server);

}  // namespace orvane::app
