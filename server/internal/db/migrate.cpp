/*
 * Brings a database up to the migrations built into the program. `open` waits until a connection
 * can be had and then calls `migrate`, which does all its work on one connection, because the
 * advisory lock belongs to that session. Under the lock it creates the bookkeeping table, refuses
 * a database that is too new, and applies the files one by one.
 */
#include "db/migrate.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "base/handle.h"
#include "base/log.h"
#include "base/retry.h"
#include "base/text.h"
#include "db/embedded.h"

namespace orvane::db {
namespace {

// The number before the first underscore: "migrations/12_users.sql" gives 12.
Result<int64_t> versionOf(const EmbeddedFile& file) {
    const std::string_view name = withoutPrefix(file.name, "migrations/");
    const auto number = parseInteger(splitOnce(name, "_").before);
    if (!number) return Error("bad migration name " + std::string(name));
    return *number;
}

/// A database that a newer program has migrated may hold columns and rows that this one would break, as after
/// a rollback: it must not be written to.
Result<> refuseNewerDatabase(const Context& ctx, const Pool::Lease& connection, std::span<const EmbeddedFile> files) {
    // An empty table also counts as 0, so a new database passes.
    int64_t newestKnown = 0;
    for (const EmbeddedFile& file : files) newestKnown = std::max(newestKnown, TRY(versionOf(file)));
    const auto newest =
        TRY(TRY(connection->runScript(ctx, "SELECT coalesce(max(version), 0)::bigint FROM schema_migrations"))
                .get<int64_t>(0));
    if (newest <= newestKnown) return {};
    return Error(fmt::format(
        "the database is at migration {}, newer than {}, the newest that this program knows: run the newer program, "
        "or restore a backup taken before it",
        newest, newestKnown));
}

Result<> apply(const Context& ctx, const Pool::Lease& connection, const EmbeddedFile& file) {
    const std::string name(withoutPrefix(file.name, "migrations/"));
    const std::array version{Parameter(TRY(versionOf(file)))};
    if (TRY(connection->run(ctx, "SELECT 1 FROM schema_migrations WHERE version = $1", version)).size() > 0) return {};

    // The script and its row are committed together, so a version is listed just when its changes
    // are in. A file must therefore hold nothing that PostgreSQL refuses inside a transaction. A
    // failure returns with the transaction open, and `migrate` rolls it back.
    TRY(connection->runScript(ctx, "BEGIN"));
    TRY(connection->runScript(ctx, file.bytes).wrap("migration " + name));
    TRY(connection->run(ctx, "INSERT INTO schema_migrations(version) VALUES ($1)", version));
    TRY(connection->runScript(ctx, "COMMIT"));
    log::info("applied migration", {{"name", name}});
    return {};
}

}  // namespace

Result<> migrate(const Context& ctx, Pool& pool, std::span<const EmbeddedFile> files) {
    const Pool::Lease connection = TRY(pool.acquire(ctx));
    TRY(connection->runScript(ctx, "SELECT pg_advisory_lock(727001)"));
    // Runs before the lease is given back. Its context is detached because `ctx` may have ended by
    // now. If the unlock fails, closing ends the session, and the server then drops the lock.
    const ScopeExit unlock([&] {
        if (!connection->runScript(Context::detached(5s), "ROLLBACK; SELECT pg_advisory_unlock(727001)")) {
            connection->close();
        }
    });
    TRY(connection->runScript(ctx, R"(
        CREATE TABLE IF NOT EXISTS schema_migrations (
            version integer PRIMARY KEY,
            applied_at timestamptz NOT NULL DEFAULT now()
        ))"));
    TRY(refuseNewerDatabase(ctx, connection, files));
    for (const EmbeddedFile& file : files) TRY(apply(ctx, connection, file));
    return {};
}

Result<std::unique_ptr<Pool>> open(const Context& ctx, std::string_view connectionString) {
    auto pool = std::make_unique<Pool>(TRY(Settings::parse(connectionString)));
    // The lease is let go at once: `migrate` acquires on this same thread, which may hold only
    // one.
    TRY(awaitPeer(ctx, [&] { return pool->acquire(ctx); }).wrap("database not reachable"));
    TRY(migrate(ctx, *pool, embedded::all));
    return pool;
}

}  // namespace orvane::db
