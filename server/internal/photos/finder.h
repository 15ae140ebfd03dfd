#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "photos/catalog.h"
#include "photos/scaling.h"

namespace orvane::photos {

/// A frame to fill.
struct Want {
    std::string query;
    imaging::Size frame;
};

struct Found {
    Photo photo;
    Jpeg picture;
};

/// Finds stock photos at one provider and makes JPEGs of them. Pictures are fetched only from the providers'
/// image hosts and the configured one. Searches are remembered for six hours. Safe from any thread.
///
/// An error is a `provider::Failure`, unless the caller's context has ended.
class Finder {
public:
    static Result<std::unique_ptr<Finder>> create(const config::ProviderBlock& settings, const Clock& clock);

    std::string_view source() const { return catalog_->name(); }

    /// A different photo for each want, cropped to its frame and never one of the `excluded` ids; none for a
    /// want that could not be met. Fails only for what would fail every want alike.
    Result<std::vector<std::optional<Found>>> find(const Context& ctx, const std::vector<Want>& wants,
                                                   const std::vector<std::string>& excluded);
    /// Up to twelve hits, each with a thumbnail. An unknown orientation is none.
    Result<std::vector<Found>> browse(const Context& ctx, const std::string& query, const std::string& orientation);
    /// Fetches the photo that a person chose, and reports its use.
    Result<Jpeg> take(const Context& ctx, std::string_view url, std::string_view trackUrl) const;

private:
    using Hits = std::shared_ptr<const std::vector<Photo>>;
    struct Cached {
        Hits hits;
        Instant storedAt;
    };

    Finder(std::unique_ptr<Catalog> catalog, std::vector<std::string> hosts, const Clock& clock)
        : catalog_(std::move(catalog)), hosts_(std::move(hosts)), clock_(clock) {}

    Result<Hits> search(const Context& ctx, const std::string& query, const std::string& orientation);
    void remember(std::string key, Hits hits);
    Result<std::string> download(const Context& ctx, std::string_view address) const;
    std::optional<Found> fetchFitted(const Context& ctx, const Photo& photo, int shownWidth, imaging::Size frame) const;

    const std::unique_ptr<Catalog> catalog_;
    const std::vector<std::string> hosts_;
    const Clock& clock_;
    const outbound::Client http_;
    std::mutex mutex_;
    std::map<std::string, Cached> cache_;
};

}  // namespace orvane::photos
