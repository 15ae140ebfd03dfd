#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "base/embedded_file.h"
#include "db/pool.h"

namespace orvane::db {

/// Makes the pool, waits up to 30 seconds for the database, and applies the built-in migrations.
Result<std::unique_ptr<Pool>> open(const Context& ctx, std::string_view connectionString);

/// Applies, in the order given and each in a transaction, the files that `schema_migrations` does not
/// list. Servers that start together take turns under an advisory lock. A database that already lists a
/// version newer than any of `files` is refused, with both numbers, and nothing is applied to it.
Result<> migrate(const Context& ctx, Pool& pool, std::span<const EmbeddedFile> files);

}  // namespace orvane::db
