#pragma once

#include <memory>

#include "http/message.h"
#include "realtime/hub.h"

/// The hub's two routes.
namespace orvane::realtime {

/// "GET /ws": connects a browser that shows a connect ticket.
http::Handler serveWS(std::shared_ptr<Hub> hub);

/// "POST /internal/publish": replays on the hub what a `Remote` sends.
http::Handler publishHandler(std::shared_ptr<Hub> hub);

}  // namespace orvane::realtime
