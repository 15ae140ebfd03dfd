#pragma once

#include "app/core/server.h"

/// The one place that knows every area.
namespace orvane::app {

/// Lets every area add its services, methods, routes and background tasks to `server`, and gives the
/// handler of the whole program: the middleware around the routes. `ctx` bounds the start-up work.
Result<http::Handler> assemble(const Context& ctx, Server& server);

/// The operator's listener: statistics and the profiler, without sign-in or middleware.
http::Handler metricsHandler(const Server& server);

}  // namespace orvane::app
