#pragma once

namespace orvane::app {

struct Server;

/// Chooses where the hub runs, sets `rt` and `rtHub` accordingly, and adds "GET /ws". Comes before any area
/// that publishes.
void setupRealtime(Server& server);

/// Adds the ticket route, "Realtime.join" and "Auth.updateName".
void registerRealtime(Server& server);

/// Adds "Document.getCallServers".
void registerCallServers(Server& server);

}  // namespace orvane::app
