#include "marketplace/package_cache.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/files.h"

namespace orvane::marketplace {
namespace {

constexpr mode_t ownerOnly = 0700;
/// Holds the package's digest. No file of a package can have this name.
constexpr std::string_view markerFile = ".sha256";

/// Creates the folders on the way to `path`, but for those in its first `existing` bytes.
Result<> createParents(const std::string& path, size_t existing) {
    for (size_t slash = existing; (slash = path.find('/', slash + 1)) != std::string::npos;) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), ownerOnly) != 0 && errno != EEXIST) return Error::fromErrno("create folder");
    }
    return {};
}

Result<> writeFiles(const std::string& folder, const Files& files) {
    for (const auto& [name, content] : files) {
        const std::string path = fmt::format("{}/{}", folder, name);
        TRY(createParents(path, folder.size()));
        TRY(writeFile(path, content));
    }
    return {};
}

Result<Descriptor> openFolder(const std::string& path) {
    Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return Error::fromErrno("open " + path);
    return folder;
}

}  // namespace

Result<PackageCache> PackageCache::open(std::string root) {
    TRY(createParents(root + '/', 0));
    const Descriptor folder = TRY(openFolder(root));
    struct stat status{};
    if (fstat(folder.get(), &status) != 0) return Error::fromErrno("stat " + root);
    if (status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Error(root + " is not private to this user");
    }
    if (fchmod(folder.get(), ownerOnly) != 0) return Error::fromErrno("chmod " + root);
    return PackageCache(std::move(root));
}

std::optional<apps::App> PackageCache::find(std::string_view place, std::string_view digest) const {
    std::string folder = folderOf(place);
    const auto marker = readFile(fmt::format("{}/{}", folder, markerFile));
    if (!marker || *marker != digest) return std::nullopt;
    // It may have been unpacked by an older server, under fewer rules.
    auto manifest = apps::readManifest(folder);
    if (!manifest || !apps::checkFolder(folder, *manifest)) return std::nullopt;
    return apps::App{.manifest = *std::move(manifest), .dir = std::move(folder)};
}

Result<apps::App> PackageCache::put(std::string_view place, std::string_view digest, const Package& package) const {
    if (auto present = find(place, digest)) return *std::move(present);
    const TemporaryFolder incoming = TRY(TemporaryFolder::create("incoming-", root_));
    const std::string unpacked = incoming.path() + "/package";
    if (mkdir(unpacked.c_str(), ownerOnly) != 0) return Error::fromErrno("create folder");
    TRY(writeFiles(unpacked, package.files));
    TRY(writeFile(fmt::format("{}/{}", unpacked, markerFile), digest));

    // Without the lock, the slower of two writers could push aside the folder that the faster one is serving from.
    const Descriptor lock = TRY(openFolder(root_));
    if (flock(lock.get(), LOCK_EX) != 0) return Error::fromErrno("lock " + root_);
    if (auto present = find(place, digest)) return *std::move(present);

    const std::string folder = folderOf(place);
    TRY(createParents(folder, root_.size()));
    std::error_code failure;
    std::filesystem::rename(folder, incoming.path() + "/replaced", failure);  // Usually there is none.
    std::filesystem::rename(unpacked, folder, failure);
    if (failure) return Error(failure.message()).wrap("rename");
    return apps::App{.manifest = package.manifest, .dir = folder};
}

}  // namespace orvane::marketplace
