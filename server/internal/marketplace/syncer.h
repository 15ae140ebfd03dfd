#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "apps/catalog.h"
#include "base/log.h"
#include "marketplace/feed.h"
#include "marketplace/package_cache.h"
#include "outbound/client.h"

namespace orvane::marketplace {

/// The base address of a feed, without a trailing slash. It must be https, or http on this machine.
Result<std::string> parseFeedAddress(std::string_view text);

/// Follows another server's feed. For one task at a time; the catalogue outlives it.
class Syncer {
public:
    /// `base` comes from `parseFeedAddress`, and `cacheRoot` is for a `PackageCache` of its own.
    Syncer(apps::Catalog& catalog, std::string base, std::string publicKey, std::string cacheRoot)
        : catalog_(catalog),
          base_(std::move(base)),
          publicKey_(std::move(publicKey)),
          cacheRoot_(std::move(cacheRoot)) {}

    /// Makes the catalogue's marketplace apps those of the feed, downloading what is not in the cache. A bad
    /// package is left out, and logged when it was not left out for the same reason by the last whole pass; any
    /// failure that is returned has left the catalogue as it was.
    Result<> sync(const Context& ctx);

private:
    /// By id and version.
    using LeftOut = log::FaultMemory<std::pair<std::string, std::string>>;

    Result<Index> fetchIndex(const Context& ctx) const;
    Result<apps::App> ensure(const Context& ctx, const PackageCache& cache, const IndexEntry& entry) const;
    Result<std::string> get(const Context& ctx, std::string_view path, size_t limit) const;

    apps::Catalog& catalog_;
    std::string base_;
    std::string publicKey_;
    std::string cacheRoot_;
    outbound::Client client_;
    LeftOut leftOut_;
};

}  // namespace orvane::marketplace
