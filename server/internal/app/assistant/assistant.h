#pragma once

#include <memory>

#include "app/core/server.h"

namespace orvane::app {

struct Providers;

/// Adds the "AskQuenti" methods, the stream route and the sandbox page.
void registerAskQuenti(Server& server, std::shared_ptr<Providers> providers);

}  // namespace orvane::app
