#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "apps/catalog.h"
#include "marketplace/package.h"

namespace orvane::marketplace {

/// Unpacked packages on disk, each in a folder that appears whole or not at all. They outlive the process, and
/// several threads and processes of one user may share them. Errors are the machine's, never a package's.
class PackageCache {
public:
    /// Creates `root`, private to this user. What lies there is run without another check, and anyone can take a
    /// name in the temporary folder, so a root that is a link, someone else's or writable by others is refused.
    /// Open it anew for each piece of work: the temporary folder is cleared now and then.
    static Result<PackageCache> open(std::string root);

    /// The app in the folder `place`, a relative path, if that holds the package with this digest and its files
    /// pass `apps::checkFolder`.
    std::optional<apps::App> find(std::string_view place, std::string_view digest) const;
    /// Makes `place` hold the package, unless it does already.
    Result<apps::App> put(std::string_view place, std::string_view digest, const Package& package) const;

private:
    explicit PackageCache(std::string root) : root_(std::move(root)) {}
    std::string folderOf(std::string_view place) const { return std::string(root_).append("/").append(place); }

    std::string root_;
};

}  // namespace orvane::marketplace
