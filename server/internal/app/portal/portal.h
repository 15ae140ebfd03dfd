#pragma once

#include <memory>

#include "app/apps/apps.h"

namespace orvane::app {

/// Adds the "Developer" methods, the upload, the served feed and the start of the sign-in hand-off. Puts the
/// portal's apps into the catalogue, waiting up to 30 seconds, and keeps them and the followed feed up to date.
void registerPortal(const Context& ctx, Server& server, const std::shared_ptr<AppRuntime>& runtime);

/// Keeps the developer host to the portal, and the portal off every other host.
http::Handler developerGate(Server& server, http::Handler next);

}  // namespace orvane::app
