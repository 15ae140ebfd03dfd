#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/sites/content.h"
#include "app/sites/site.h"

/// Making a version live. Transactions here hold the lock on the site's row, which orders the numbering.
namespace orvane::app {

inline constexpr int siteVersionsKept = 20;

struct NewVersion {
    std::string authorId;
    std::string title;
    SiteContent content;
    std::optional<int64_t> restoredFrom;
    std::optional<Time> createdAt;  ///< None is now.
};

/// One publish or rollback, with the objects that it adds and those that it makes obsolete. Unless it is
/// committed, or may have been, it takes the added ones away again. Declare it before its transaction, so
/// that this happens after the lock is given up.
class SiteChange {
public:
    SiteChange(const Call& call, std::string slug) : call_(call), slug_(std::move(slug)) {}
    SiteChange(const SiteChange&) = delete;
    SiteChange& operator=(const SiteChange&) = delete;
    ~SiteChange() { removeKeys(call_.server, added_); }

    /// Stores a page or the preview picture; see `versionKey`.
    Result<> store(std::string_view prefix, std::string_view name, std::string_view bytes);

    /// Copies what a site in the legacy layout serves into a version of its own, so that it can be restored.
    Result<> keepLegacySite(const db::Transaction& tx, const SiteRow& site);

    /// Makes `version` live, drops the versions that are no longer kept and commits. Gives its number.
    Result<int64_t> commit(db::Transaction& tx, const NewVersion& version);

private:
    /// None without a legacy home page.
    Result<std::optional<SiteContent>> snapshotLegacySite();
    Result<int64_t> recordVersion(const db::Transaction& tx, const NewVersion& version) const;
    Result<> pruneVersions(const db::Transaction& tx, int64_t newest);

    const Call& call_;
    const std::string slug_;
    std::vector<std::string> added_;
    std::vector<std::string> obsolete_;
};

}  // namespace orvane::app
