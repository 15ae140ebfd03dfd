/*
 * Lends out database connections, at most one to a thread. `acquire` first takes a slot, which
 * bounds the number of connections, then reuses an idle one or opens a new one; the lease's
 * destructor puts it back. The mutex guards the idle list and the counters and is not held while a
 * connection is opened.
 */
#include "db/pool.h"

namespace orvane::db {
namespace {

// Belongs to the thread and not to a pool, so a lease must end on the thread that acquired it.
thread_local bool holdsConnection = false;

}  // namespace

Pool::Lease::Lease(Pool& pool, Slots::Slot slot, std::unique_ptr<Connection> connection)
    : pool_(&pool), slot_(std::move(slot)), connection_(std::move(connection)) {
    holdsConnection = true;
}

Pool::Lease::~Lease() {
    // A lease that was moved from has nothing to return. `acquire` destroys such a one with the
    // mutex locked, so locking before this test would deadlock.
    if (!connection_) return;
    holdsConnection = false;
    if (!connection_->isReusable()) connection_.reset();
    const std::lock_guard lock(pool_->mutex_);
    --pool_->stats_.acquiredConns;
    // The slot is released after this body, so a waiter that gets it finds the connection already
    // in the list.
    if (connection_) pool_->idle_.push_back(std::move(connection_));
}

std::unique_ptr<Connection> Pool::takeIdle() {
    while (true) {
        std::unique_lock lock(mutex_);
        if (idle_.empty()) return nullptr;
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        // Neither the check nor the closing of a dead connection needs the lock.
        lock.unlock();
        if (!connection->wasHungUp()) return connection;
    }
}

Result<Pool::Lease> Pool::acquire(const Context& ctx) {
    if (holdsConnection) return Error("a second database connection was asked for while holding one");
    const auto count = [this](int64_t& counter, int64_t change = 1) {
        const std::lock_guard lock(mutex_);
        counter += change;
    };
    const auto failed = [&](const Error& error) {
        if (ctx.done()) count(stats_.canceledAcquireCount);
        return error;
    };
    const Instant start = std::chrono::steady_clock::now();
    if (const auto wanted = ctx.check(); !wanted) return failed(wanted.error());

    Slots::Slot slot = slots_.tryAcquire();
    bool waited = !slot;
    if (waited) {
        auto granted = slots_.acquire(ctx);
        if (!granted) return failed(granted.error());
        slot = *std::move(granted);
    }
    auto connection = takeIdle();
    if (!connection) {
        waited = true;
        // Lets `stats` include connections still being opened in the total.
        count(opening_);
        auto opened = Connection::open(ctx, settings_);
        count(opening_, -1);
        if (!opened) return failed(opened.error());
        connection = *std::move(opened);
    }

    const std::lock_guard lock(mutex_);
    ++stats_.acquireCount;
    ++stats_.acquiredConns;
    stats_.emptyAcquireCount += waited ? 1 : 0;
    stats_.acquireDurationNs += Duration(std::chrono::steady_clock::now() - start).count();
    return Lease(*this, std::move(slot), std::move(connection));
}

PoolStats Pool::stats() const {
    const std::lock_guard lock(mutex_);
    PoolStats stats = stats_;
    stats.maxConns = static_cast<int64_t>(settings_.maxConnections);
    stats.totalConns = stats.acquiredConns + opening_ + std::ssize(idle_);
    return stats;
}

}  // namespace orvane::db
