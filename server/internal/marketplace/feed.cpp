#include "marketplace/feed.h"

#include <fmt/core.h>

#include "base/crypto.h"
#include "base/log.h"
#include "marketplace/package.h"
#include "marketplace/signature.h"

namespace orvane::marketplace {

Publisher::Publisher(const apps::Catalog& catalog, std::string_view signingKey) {
    Index index{.schema = feedSchema};
    for (const apps::AppPointer& app : catalog.own()) {
        const apps::Manifest& manifest = app->manifest;
        auto package = zipPackage(app->dir);
        if (!package) {
            log::error("app package not published", {{"id", manifest.id}, {"err", package.error()}});
            continue;
        }
        index.apps.push_back({manifest, sha256Hex(*package), std::ssize(*package)});
        packages_[manifest.id + '/' + manifest.version] = *std::move(package);
    }
    index_ = json::encode(index);
    if (!signingKey.empty()) signature_ = signBytes(signingKey, index_);
}

std::string_view Publisher::package(std::string_view id, std::string_view version) const {
    const auto found = packages_.find(fmt::format("{}/{}", id, version));
    return found != packages_.end() ? std::string_view(found->second) : std::string_view();
}

}  // namespace orvane::marketplace
