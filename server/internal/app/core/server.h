#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "auth/rate_limiter.h"
#include "base/scheduler.h"
#include "config/config.h"
#include "db/session.h"
#include "http/router.h"
#include "json/value.h"
#include "realtime/publisher.h"
#include "storage/store.h"

namespace orvane::realtime {
class Hub;
}

namespace orvane::notify {
class Service;
}

namespace orvane::app {

struct Call;

/// One RPC method, given its payload as JSON text.
using RpcHandler = std::function<Result<json::Value>(Call&, std::string_view payload)>;

/// The services that handlers share. Filled in before the listener starts and only read afterwards; each
/// member guards its own state. It outlives every handler and every task of the scheduler.
///
/// State that only one area uses is not here: that area's `register…` function makes it and binds it to
/// its handlers.
struct Server {
    const config::Config cfg;
    db::Pool& pool;
    const storage::Store& store;
    Scheduler& scheduler;
    const Clock& clock = systemClock();

    /// Attempts to sign up, sign in or reset a password.
    auth::RateLimiter limiter{10, 15min, clock};
    /// E-mails that people cause to be sent, under "mail:" and the recipient.
    auth::RateLimiter mailLimiter{3, 15min, clock};

    std::shared_ptr<realtime::Publisher> rt = realtime::silentPublisher();
    /// The same object as `rt` when the hub runs in this process; otherwise null.
    std::shared_ptr<realtime::Hub> rtHub;
    std::shared_ptr<notify::Service> notify;

    std::map<std::string, RpcHandler, std::less<>> rpc;
    http::Router routes;

    db::Session db(const Context& ctx) const { return {pool, ctx}; }
};

}  // namespace orvane::app
