#pragma once

namespace orvane::app {

struct Server;

/// Adds "GET /d/{token}", which lets whoever has the link into a design.
void registerShareLink(Server& server);

}  // namespace orvane::app
