#pragma once

#include "app/core/server.h"

namespace orvane::app {

/// Adds "Teams.invite" and "Teams.acceptInvite".
void registerTeamInvitations(Server& server);

}  // namespace orvane::app
