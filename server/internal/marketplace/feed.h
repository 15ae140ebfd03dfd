#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "apps/catalog.h"

/// A feed is how one server offers apps to others: an index, a signature over its exact bytes, and the packages
/// whose digests the index lists.
namespace orvane::marketplace {

inline constexpr int64_t feedSchema = 1;

struct IndexEntry {
    apps::Manifest manifest;
    std::string sha256;  ///< Of the package, in lower-case hexadecimal.
    int64_t size = 0;
};
BOOST_DESCRIBE_STRUCT(IndexEntry, (), (manifest, sha256, size))

struct Index {
    int64_t schema = 0;
    std::vector<IndexEntry> apps;
};
BOOST_DESCRIBE_STRUCT(Index, (), (schema, apps))

/// One complete feed, in memory and never changed.
class Publisher {
public:
    /// Packs the catalogue's own apps, leaving out any that cannot be packed. Without a `signingKey` the feed is
    /// unsigned.
    Publisher(const apps::Catalog& catalog, std::string_view signingKey);

    const std::string& index() const { return index_; }
    /// Empty when the feed is unsigned.
    const std::string& signature() const { return signature_; }
    /// Empty when the feed has no such package; otherwise valid as long as the publisher.
    std::string_view package(std::string_view id, std::string_view version) const;
    /// Why each app that was left out could not be packed, by "id/version".
    const std::map<std::string, std::string>& faults() const { return faults_; }

private:
    std::string index_;
    std::string signature_;
    std::map<std::string, std::string> packages_;  ///< By "id/version".
    std::map<std::string, std::string> faults_;
};

}  // namespace orvane::marketplace
