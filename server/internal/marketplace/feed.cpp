/*
 * Builds a whole feed inside the constructor: each of the catalogue's own apps is zipped, digested
 * and listed, then the index is encoded once and, given a key, signed. The accessors afterwards
 * only hand out these finished bytes.
 */
#include "marketplace/feed.h"

#include <fmt/core.h>

#include "base/crypto.h"
#include "marketplace/package.h"
#include "marketplace/signature.h"

namespace orvane::marketplace {

Publisher::Publisher(const apps::Catalog& catalog, std::string_view signingKey) {
    Index index{.schema = feedSchema};
    for (const apps::AppPointer& app : catalog.own()) {
        const apps::Manifest& manifest = app->manifest;
        const std::string place = manifest.id + '/' + manifest.version;
        auto package = zipPackage(app->dir);
        if (!package) {
            faults_[place] = package.error().text();
            continue;
        }
        // Digest and size describe the very bytes that are moved into the map next, so they must
        // be taken first.
        index.apps.push_back({manifest, sha256Hex(*package), std::ssize(*package)});
        packages_[place] = *std::move(package);
    }
    index_ = json::encode(index);
    // Signs the encoded text itself, because a reader verifies those bytes before decoding them.
    if (!signingKey.empty()) signature_ = signBytes(signingKey, index_);
}

std::string_view Publisher::package(std::string_view id, std::string_view version) const {
    const auto found = packages_.find(fmt::format("{}/{}", id, version));
    return found != packages_.end() ? std::string_view(found->second) : std::string_view();
}

}  // namespace orvane::marketplace
