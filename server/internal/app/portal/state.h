#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/apps/apps.h"
#include "base/log.h"
#include "marketplace/feed.h"
#include "marketplace/package_cache.h"

namespace orvane::app {

inline constexpr Duration portalRefreshLimit = 60s;

/// The portal's truth lies in its tables and the object store. This derives the rest from them: the
/// catalogue's portal apps, who sees which preview, and the served feed. Safe from any thread.
class PortalState {
public:
    /// The runtime lives as long as the server's handlers.
    PortalState(const Server& server, AppRuntime& appRuntime);

    /// Rebuilds all of it, one refresh at a time. A failure is logged; a bad package costs only its own version.
    void refresh(const Context& ctx);

    /// Runs a statement that changes what the portal lists, refreshes, and tells whether a row was changed. Both
    /// go on when the person who asked has left: a removed app must stop.
    template <class... Arguments>
    Result<bool> change(db::Sql sql, const Arguments&... arguments) {
        const bool changed = TRY(server_.db(Context::detached(portalRefreshLimit)).exec(sql, arguments...)) > 0;
        if (changed) refresh(Context::detached(portalRefreshLimit));
        return changed;
    }

    /// The person's own previews and, for an administrator, those that wait for review.
    apps::Names visiblePreviews(const User& user) const;
    /// Null until a feed has been published.
    std::shared_ptr<const marketplace::Publisher> feed() const;

    AppRuntime& runtime;
    auth::RateLimiter uploads;  ///< For each person.

private:
    struct Preview {
        std::string id, ownerId, status;
    };

    Result<> rebuild(const Context& ctx);
    void publish();

    /// By app id and version.
    using Unreadable = log::FaultMemory<std::pair<std::string, std::string>>;

    const Server& server_;
    const std::string signingKey_;  ///< Empty for an unsigned feed.
    Slots refreshing_{1};

    mutable std::mutex mutex_;
    std::vector<Preview> previews_;
    std::shared_ptr<const marketplace::Publisher> feed_;
    /// The stored packages that the last refresh could not read, and the local packages that the last feed left
    /// out, each logged once. Only `rebuild` and `publish` touch them, one refresh at a time.
    Unreadable unreadable_;
    log::FaultMemory<> unpublished_;
};

/// Where uploaded packages are unpacked, each under its digest.
Result<marketplace::PackageCache> openPortalCache();

/// What a developer's sealed key is bound to.
std::string keyPlace(std::string_view appId, std::string_view name);

/// A verified address that is listed in `ADMIN_EMAILS`.
bool isAdmin(const config::Config& cfg, const User& user);
/// An administrator, or a verified address with an invitation.
Result<bool> isDeveloper(const config::Config& cfg, const db::Execer& db, const User& user);
/// A removed app is still owned.
Result<bool> ownsApp(const db::Execer& db, const User& user, std::string_view appId);

/// The app's highest approved version; empty when it has none.
Result<std::string> newestApproved(const db::Execer& db, std::string_view appId);

}  // namespace orvane::app
