#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/server.h"

namespace orvane::app {

/// Work on a design that one server at a time does, however many share the database.
enum class DesignWork { fold, autoVersion };

/// A server's claim on a design's work, held in the database: a lease that ends when the claim is dropped, or lapses
/// at the end of the context that took it when its server stops first. Not a lock, since the work waits on the store
/// for up to its time limit, and a lock would keep a pooled connection for that long.
class DesignClaim {
public:
    /// None, with a read that writes nothing, while another claim on the work has not lapsed.
    static Result<std::optional<DesignClaim>> take(const Context& ctx, const Server& server, DesignWork work,
                                                   std::string_view designId);

    DesignClaim(DesignClaim&& other) noexcept;
    DesignClaim& operator=(DesignClaim&&) = delete;
    ~DesignClaim();

private:
    DesignClaim(const Server& server, DesignWork work, std::string designId, std::string holder);

    const Server* server_;
    DesignWork work_;
    std::string designId_, holder_;  ///< `holder_` is empty once moved from.
};

/// Strikes off the claims whose server stopped before it could drop them. Gives how many went.
Result<int64_t> forgetLapsedClaims(const db::Session& db);

}  // namespace orvane::app
