#pragma once

namespace orvane::app {

struct Server;

void registerLibrary(Server& server);
void registerDocument(Server& server);

}  // namespace orvane::app
