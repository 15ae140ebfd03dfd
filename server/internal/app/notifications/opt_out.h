#pragma once

#include "app/core/server.h"

namespace orvane::app {

/// Adds the two ways to stop e-mail from outside: the unsubscribe page and the provider's reports.
void registerOptOut(Server& server);

}  // namespace orvane::app
