#pragma once

#include <functional>

namespace orvane::app {

struct Server;

/// Adds the methods through which an editor loads a design, changes it and keeps up with others.
void registerSync(Server& server, std::function<void()> wakeNotifications);

}  // namespace orvane::app
