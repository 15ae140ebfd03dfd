#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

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

/// The kinds of e-mail that people cause to be sent to an address. Each kind has an allowance of its own, so that
/// none can use up another's: the verification mails that somebody asks for an address that they signed up with
/// leave its owner the reset mail.
enum class MailKind { verification, reset, invitation, share };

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
    /// E-mails that people cause to be sent: 3 of each kind to an address, under "mail:", the kind and the address.
    auth::RateLimiter mailLimiter{3, 15min, clock};

    std::shared_ptr<realtime::Publisher> rt = realtime::silentPublisher();
    /// The same object as `rt` when the hub runs in this process; otherwise null.
    std::shared_ptr<realtime::Hub> rtHub;
    std::shared_ptr<notify::Service> notify;

    std::map<std::string, RpcHandler, std::less<>> rpc;
    http::Router routes;

    db::Session db(const Context& ctx) const { return {pool, ctx}; }

    /// Counts a mail of the kind to the normalized `address` when its allowance admits it.
    bool allowMail(MailKind kind, std::string_view address) {
        static constexpr std::string_view names[]{"verify:", "reset:", "invitation:", "share:"};
        return mailLimiter.allow("mail:" + std::string(names[static_cast<size_t>(kind)]) + std::string(address));
    }
};

}  // namespace orvane::app
