#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/slots.h"
#include "db/connection.h"

namespace orvane::db {

/// Counted since the pool was made.
struct PoolStats {
    int64_t acquireCount = 0;
    int64_t acquireDurationNs = 0;
    int64_t acquiredConns = 0;
    int64_t canceledAcquireCount = 0;
    int64_t emptyAcquireCount = 0;  ///< Acquisitions that found no idle connection.
    int64_t maxConns = 0;
    int64_t totalConns = 0;
};
BOOST_DESCRIBE_STRUCT(PoolStats, (),
                      (acquireCount, acquireDurationNs, acquiredConns, canceledAcquireCount, emptyAcquireCount,
                       maxConns, totalConns))

/// Connections, opened on demand and replaced when the server has dropped them. Safe from any thread.
/// Statements are run through a `Session` ("db/session.h").
class Pool {
public:
    /// A connection on loan to the thread that acquired it.
    class Lease {
    public:
        Lease(Lease&&) noexcept = default;
        ~Lease();
        Connection* operator->() const { return connection_.get(); }

    private:
        friend class Pool;
        Lease(Pool& pool, Slots::Slot slot, std::unique_ptr<Connection> connection);

        Pool* pool_;
        Slots::Slot slot_;
        std::unique_ptr<Connection> connection_;
    };

    explicit Pool(Settings settings) : settings_(std::move(settings)), slots_(settings_.maxConnections) {}

    /// Waits its turn. Fails on a thread that already holds a connection: with every connection held by
    /// someone who wants a second, nobody would ever get one.
    Result<Lease> acquire(const Context& ctx);

    PoolStats stats() const;

private:
    std::unique_ptr<Connection> takeIdle();

    const Settings settings_;
    Slots slots_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
    PoolStats stats_;
    int64_t opening_ = 0;
};

}  // namespace orvane::db
