/*
 * Brings a remote feed into the catalogue. A pass verifies and decodes the index, then takes each
 * listed app from the disk cache or downloads, checks and stores it. Results gather in local maps
 * and reach the catalogue in one call at the end, so an early return changes nothing there.
 */
#include "marketplace/syncer.h"

#include <fmt/core.h>

#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "marketplace/signature.h"

namespace orvane::marketplace {
namespace {

constexpr size_t maxIndexSize = 4 * MiB;
// Only bounds the download; verifyBytes accepts nothing but exactly 64 raw bytes.
constexpr size_t maxSignatureSize = KiB;
constexpr size_t maxApps = 200;
constexpr int maxRedirects = 10;
constexpr Duration requestLimit = 60s;

}  // namespace

Result<std::string> parseFeedAddress(std::string_view text) {
    const auto url = Url::parse(trimEnd(text, "/"));
    if (!url || url->hostname.empty() || url->userInfo || !url->hasDialablePort()) {
        return Error("bad MARKETPLACE_URL");
    }
    const bool isLocal = url->hostname == "localhost" || url->hostname == "127.0.0.1";
    if (url->scheme != "https" && !(url->scheme == "http" && isLocal)) return Error("MARKETPLACE_URL must be https");
    return url->text();
}

Result<> Syncer::sync(const Context& ctx) {
    const Index index = TRY(fetchIndex(ctx));
    const PackageCache cache = TRY(PackageCache::open(cacheRoot_));
    apps::AppsById apps;
    LeftOut::Faults faults;
    for (const IndexEntry& entry : index.apps) {
        auto app = ensure(ctx, cache, entry);
        // Comes before the result is looked at: when the pass itself is cancelled, the app's error
        // is a consequence of that and must not be recorded as a fault of the package.
        TRY(ctx.check());
        if (app) {
            // If an id is listed twice, the last entry that succeeds wins.
            apps[entry.manifest.id] = *std::move(app);
        } else {
            faults[{entry.manifest.id, entry.manifest.version}] = app.error().text();
        }
    }
    // A feed stays as it is for long, and it is read again at every pass.
    for (const auto& [entry, fault] : leftOut_.fresh(std::move(faults))) {
        log::error("marketplace package left out", {{"id", entry.first}, {"err", fault}});
    }
    catalog_.setRemote(std::move(apps));
    return {};
}

Result<Index> Syncer::fetchIndex(const Context& ctx) const {
    const std::string text = TRY(get(ctx, "index.json", maxIndexSize));
    const std::string signature = TRY(get(ctx, "index.sig", maxSignatureSize).wrap("feed signature"));
    // Checked on the raw text before decoding, so unsigned bytes never reach the JSON decoder.
    if (!verifyBytes(publicKey_, text, signature)) return Error("the feed's signature is not valid");
    Index index = TRY(json::decode<Index>(text));
    if (index.schema != feedSchema || index.apps.size() > maxApps) {
        return Error(fmt::format("unsupported feed (schema {}, {} apps)", index.schema, index.apps.size()));
    }
    return index;
}

Result<apps::App> Syncer::ensure(const Context& ctx, const PackageCache& cache, const IndexEntry& entry) const {
    // Must precede the use of id and version, which form both a folder path in the cache and a
    // part of the download address.
    TRY(entry.manifest.validate());
    const std::string place = entry.manifest.id + '/' + entry.manifest.version;
    // The digest has to match too, so a version republished with other bytes is downloaded again.
    if (auto cached = cache.find(place, entry.sha256)) return *std::move(cached);

    const std::string bytes = TRY(get(ctx, "packages/" + place + ".zip", maxPackageSize));
    if (sha256Hex(bytes) != entry.sha256) return Error("digest does not match the feed");
    const Package package = TRY(unzipPackage(bytes));
    // The package is stored and found by the index's id and version, so its own manifest must
    // agree with them.
    if (package.manifest.id != entry.manifest.id || package.manifest.version != entry.manifest.version) {
        return Error("package does not match the feed");
    }
    if (!package.files.contains(package.manifest.entry)) return Error("entry file is missing");
    TRY(checkFiles(package));
    return cache.put(place, entry.sha256, package);
}

Result<std::string> Syncer::get(const Context& ctx, std::string_view path, size_t limit) const {
    const std::string address = fmt::format("{}/api/marketplace/v1/{}", base_, path);
    const outbound::Request request{
        .url = TRY(Url::parse(address)), .maxBodySize = limit, .redirects = outbound::followRedirects(maxRedirects)};
    outbound::Response response = TRY(client_.fetchPrefix(ctx.withTimeout(requestLimit), request));
    // The status is tested first, so an oversized error page is reported by its status and not as
    // too large.
    if (response.status != 200) return Error(fmt::format("{}: status {}", address, response.status));
    if (response.truncated) return outbound::errResponseTooLarge;
    return std::move(response.body);
}

}  // namespace orvane::marketplace
