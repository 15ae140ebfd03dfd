#pragma once

namespace orvane::app {

struct Server;

/// Adds the methods of a design's version history.
void registerVersions(Server& server);

}  // namespace orvane::app
