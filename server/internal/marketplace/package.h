#pragma once

#include <map>
#include <string>
#include <string_view>

#include "apps/manifest.h"
#include "base/encoding.h"

/// A package is an app as a zip archive. Reading one touches no file system, so nothing is written before all
/// of it has been accepted, and every failure is the package's own, in words for its developer.
namespace orvane::marketplace {

/// Both packed and unpacked.
inline constexpr size_t maxPackageSize = 32 * MiB;

/// Contents by path. Each path is clean and relative, and none is a folder of another.
using Files = std::map<std::string, std::string, std::less<>>;

struct Package {
    apps::Manifest manifest;  ///< Valid.
    Files files;              ///< The manifest's among them.
};

/// Reads any bytes, within bounds that do not depend on the sizes that they claim.
Result<Package> unzipPackage(std::string_view bytes);
/// `unzipPackage`, and `checkFiles`.
Result<Package> readPackage(std::string_view bytes);
/// `apps::checkFiles` of the package's own files.
Result<> checkFiles(const Package& package);

/// Packs those files of an app's folder that could be served. The same files always give the same bytes.
Result<std::string> zipPackage(const std::string& folder);

}  // namespace orvane::marketplace
