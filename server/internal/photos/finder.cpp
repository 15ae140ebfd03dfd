/*
 * Turns photo searches into finished JPEGs. `find` searches for one want after another, so that it
 * can keep the photos distinct without a lock, and then downloads and crops its picks in parallel.
 * `browse` makes thumbnails in the same parallel way, and `take` scales down one chosen photo.
 * Searches go through a cache guarded by `mutex_`, and downloads through a check against `hosts_`.
 */
#include "photos/finder.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>

#include "base/text.h"

namespace orvane::photos {
namespace {

constexpr Duration requestLimit = 20s;
constexpr Duration cacheLifetime = 6h;
constexpr size_t maxCachedSearches = 500;
constexpr int hitsAskedFor = 10;
constexpr size_t maxDownloadSize = 15 * MiB;

constexpr int minFrameSide = 16;
constexpr size_t parallelFrames = 4;

constexpr size_t maxBrowsedHits = 12;
constexpr size_t parallelThumbnails = 6;
constexpr int thumbnailRenditionWidth = 400;
constexpr imaging::Size thumbnailFrame{300, 200};
constexpr int maxTakenWidth = 1800;

// 1200 by 1000 gives 1.2 and is landscape, 1100 by 1000 gives 1.1 and is square, 800 by 1000 gives
// 0.8 and is portrait. The height must not be zero; `find` rejects small frames before it calls
// this.
std::string orientationOf(imaging::Size frame) {
    const double ratio = static_cast<double>(frame.width) / frame.height;
    if (ratio > 1.15) return "landscape";
    return ratio < 0.87 ? "portrait" : "square";
}

// An error that is no provider failure, such as an ended context, counts as well, since the next
// search would meet it too.
bool failsEverySearch(const Error& error) {
    const auto failure = provider::failureOf(error);
    return !failure || failure->kind == provider::Kind::config || failure->kind == provider::Kind::busy;
}

/// Calls `task` with every index below `count`, on at most `width` threads, and waits for them all.
void forEachIndex(size_t count, size_t width, const std::function<void(size_t)>& task) {
    // Workers draw indexes from this shared counter, so each index is handed out once and a slow
    // task does not hold up the rest. It is declared before `workers` because those futures wait
    // for their threads when destroyed, and the threads still use it.
    std::atomic<size_t> next = 0;
    std::vector<std::future<void>> workers;
    while (workers.size() < std::min(count, width)) {
        workers.push_back(std::async(std::launch::async, [&] {
            for (size_t index = next++; index < count; index = next++) task(index);
        }));
    }
    for (auto& worker : workers) worker.get();
}

}  // namespace

Result<std::unique_ptr<Finder>> Finder::create(const config::ProviderBlock& settings, const Clock& clock) {
    auto catalog = TRY(Catalog::create(settings));
    std::vector<std::string> hosts{"images.pexels.com", "images.unsplash.com"};
    // Lets a configured provider address serve its own pictures; an empty or unusable one adds no
    // host.
    if (const auto base = Url::parse(settings.baseUrl); base && base->isHttp()) hosts.push_back(base->host());
    return std::unique_ptr<Finder>(new Finder(std::move(catalog), std::move(hosts), clock));
}

Result<std::vector<std::optional<Found>>> Finder::find(const Context& ctx, const std::vector<Want>& wants,
                                                       const std::vector<std::string>& excluded) {
    std::set<std::string> used(excluded.begin(), excluded.end());
    std::vector<std::pair<size_t, Photo>> picks;
    for (size_t index = 0; index < wants.size(); ++index) {
        const auto& [query, frame] = wants[index];
        if (trim(query).empty() || std::min(frame.width, frame.height) < minFrameSide) continue;
        const auto hits = search(ctx, query, orientationOf(frame));
        if (!hits && failsEverySearch(hits.error())) return hits.error();
        if (!hits) continue;
        // Wants with the same query and orientation share the cached hits, and each takes the
        // first one not yet used. If ten hits came back, an eleventh such want stays empty.
        const auto pick = std::ranges::find_if(**hits, [&](const Photo& photo) { return !used.contains(photo.id); });
        if (pick == (*hits)->end()) continue;
        used.insert(pick->id);
        picks.emplace_back(index, *pick);
    }

    std::vector<std::optional<Found>> found(wants.size());
    forEachIndex(picks.size(), parallelFrames, [&](size_t pick) {
        const auto& [index, photo] = picks[pick];
        // No two picks share an index, so the threads write to separate elements and need no lock.
        found[index] = fetchFitted(ctx, photo, wants[index].frame.width, wants[index].frame);
        if (found[index]) catalog_->reportUse(ctx, photo.trackUrl);
    });
    // `fetchFitted` hides why it failed, so without this check a cancelled call would look like
    // one that found nothing.
    TRY(ctx.check());
    return found;
}

Result<std::vector<Found>> Finder::browse(const Context& ctx, const std::string& query,
                                          const std::string& orientation) {
    const bool isKnown = orientation == "landscape" || orientation == "portrait" || orientation == "square";
    const Hits hits = TRY(search(ctx, query, isKnown ? orientation : ""));

    std::vector<std::optional<Found>> thumbnails(std::min(hits->size(), maxBrowsedHits));
    forEachIndex(thumbnails.size(), parallelThumbnails, [&](size_t index) {
        thumbnails[index] = fetchFitted(ctx, (*hits)[index], thumbnailRenditionWidth, thumbnailFrame);
    });
    TRY(ctx.check());

    // Failed thumbnails drop out here; the others keep the order of the search, whichever thread
    // finished first.
    std::vector<Found> shown;
    for (auto& thumbnail : thumbnails) {
        if (thumbnail) shown.push_back(*std::move(thumbnail));
    }
    return shown;
}

Result<Jpeg> Finder::take(const Context& ctx, std::string_view url, std::string_view trackUrl) const {
    const auto original = download(ctx, url);
    if (!original) return catalog_->api().interrupted(original.error());
    auto picture = downscale(ctx, *original, maxTakenWidth);
    if (!picture) return catalog_->api().interrupted(picture.error());
    // Reported only once the picture is ready, so a failed download or scaling does not count as a
    // use.
    catalog_->reportUse(ctx, trackUrl);
    return picture;
}

Result<Finder::Hits> Finder::search(const Context& ctx, const std::string& query, const std::string& orientation) {
    // " Red Fox" in landscape gives "landscape|red fox". The orientation comes first because it is
    // one of a few fixed words or empty, so a '|' in the query cannot blur the two parts.
    std::string key = orientation + '|' + toLower(trim(query));
    {
        // The lock is released before the provider is asked, so a slow search does not block
        // others. Two threads may then ask for the same key, and the later answer replaces the
        // earlier. Failed searches are not stored.
        const std::lock_guard lock(mutex_);
        const auto cached = cache_.find(key);
        if (cached != cache_.end() && clock_.monotonic() - cached->second.storedAt < cacheLifetime) {
            return cached->second.hits;
        }
    }
    auto photos = TRY(catalog_->search(ctx.withTimeout(requestLimit), query, orientation, hitsAskedFor));
    Hits hits = std::make_shared<const std::vector<Photo>>(std::move(photos));
    remember(std::move(key), hits);
    return hits;
}

void Finder::remember(std::string key, Hits hits) {
    const std::lock_guard lock(mutex_);
    // Drops the entry stored longest ago, however recently it was read. Callers still holding its
    // hits keep them through the shared pointer.
    if (cache_.size() >= maxCachedSearches) {
        cache_.erase(std::ranges::min_element(cache_, {}, [](const auto& entry) { return entry.second.storedAt; }));
    }
    cache_[std::move(key)] = {std::move(hits), clock_.monotonic()};
}

Result<std::string> Finder::download(const Context& ctx, std::string_view address) const {
    Url url = Url::parse(address).value_or(Url());
    if (!url.isHttp() || std::ranges::count(hosts_, url.host()) == 0) {
        return Error(fmt::format("image host {} is not allowed", quote(url.host())));
    }
    auto stream =
        TRY(http_.open(ctx.withTimeout(requestLimit), {.url = std::move(url), .maxBodySize = maxDownloadSize}));
    // The request has no redirect policy, so a redirect ends here as a status other than 200 and
    // cannot lead away from the allowed hosts.
    if (stream.head().status != 200) return Error(fmt::format("image download: status {}", stream.head().status));
    outbound::Response response = TRY(stream.readPrefix());
    if (response.truncated) return Error("image too large");
    return std::move(response.body);
}

std::optional<Found> Finder::fetchFitted(const Context& ctx, const Photo& photo, int shownWidth,
                                         imaging::Size frame) const {
    const auto original = download(ctx, photo.urlFor(shownWidth));
    if (!original) return std::nullopt;
    auto picture = fit(ctx, *original, frame);
    if (!picture) return std::nullopt;
    return Found{photo, *std::move(picture)};
}

}  // namespace orvane::photos
