#pragma once

#include <functional>

namespace orvane::app {

struct Server;

void registerLibrary(Server& server);

/// Adds editing, versions, thumbnails and share links. `wakeNotifications` is called, from any thread, when an
/// edit has left a comment event; it must not block.
void registerDocument(Server& server, std::function<void()> wakeNotifications);

void registerTemplates(Server& server);

}  // namespace orvane::app
