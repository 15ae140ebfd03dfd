#pragma once

#include "app/core/server.h"

namespace orvane::app {

/// Adds the "Sharing" methods: who a design is shared with, and its link.
void registerSharing(Server& server);
/// Adds the "Teams" methods.
void registerTeams(Server& server);

}  // namespace orvane::app
