/*
 * Searches for photos at Pexels or Unsplash and maps either service's JSON to the same `Photo`
 * values. `Catalog::create` chooses the subclass by the configured provider name. A search then
 * encodes its parameters, has the shared `api()` fetch and parse the answer, and converts each
 * hit. An address for reporting use travels in `Photo::trackUrl` and comes back later through
 * `reportUse`.
 */
#include "photos/catalog.h"

#include "base/text.h"

namespace orvane::photos {
namespace {

constexpr int maxSmallWidth = 900;
// Callers report a use before they hand the picture on, so this bounds the delay that a slow
// provider can add.
constexpr Duration reportLimit = 5s;

// The kind decides how far a refusal reaches: `Finder::find` gives up altogether on `config` and
// `busy`, but on `failed`, which a 404 or 500 becomes, it only leaves one frame empty.
provider::Kind kindOfRefusal(int status, std::string_view /*detail*/) {
    if (status == 401 || status == 403) return provider::Kind::config;
    return status == 429 || status == 503 ? provider::Kind::busy : provider::Kind::failed;
}

constexpr provider::Manners manners{.name = "photos",
                                    .maxAnswerSize = 4 * MiB,
                                    .maxDetailSize = 200,
                                    .kindOfRefusal = kindOfRefusal,
                                    .kindOfTimeout = provider::Kind::failed};

// Returns a reference to one of its arguments, so the result must not outlive a temporary passed
// in. It is empty only when both are.
const std::string& either(const std::string& preferred, const std::string& other) {
    return preferred.empty() ? other : preferred;
}

// Members of the answer structs are named after the service's JSON keys and described to Boost by
// those names, so they do not follow the naming style used elsewhere.
struct PexelsRenditions {
    std::string large2x, large, original;
};
BOOST_DESCRIBE_STRUCT(PexelsRenditions, (), (large2x, large, original))

struct PexelsPhoto {
    int64_t id;
    std::string url, photographer, photographer_url, alt;
    PexelsRenditions src;
};
BOOST_DESCRIBE_STRUCT(PexelsPhoto, (), (id, url, photographer, photographer_url, alt, src))

struct PexelsAnswer {
    std::vector<PexelsPhoto> photos;
};
BOOST_DESCRIBE_STRUCT(PexelsAnswer, (), (photos))

class Pexels final : public Catalog {
public:
    explicit Pexels(const config::ProviderBlock& settings) : Catalog(settings, "https://api.pexels.com") {}

    std::string_view name() const override { return "pexels"; }

    Result<std::vector<Photo>> search(const Context& ctx, const std::string& query, const std::string& orientation,
                                      int count) const override {
        const Query parameters{{"query", query}, {"orientation", orientation}, {"per_page", std::to_string(count)}};
        const auto answer = TRY(api().fetchJSON<PexelsAnswer>(ctx, base() + "/v1/search?" + parameters.encode(),
                                                              {.headers = {{"Authorization", api().key()}}}));
        std::vector<Photo> photos;
        photos.reserve(answer.photos.size());
        // Pexels ids are numbers and become text to fit `Photo::id`. `trackUrl` stays empty, as
        // there is no use to report.
        for (const PexelsPhoto& hit : answer.photos) {
            photos.push_back({.id = std::to_string(hit.id),
                              .credit = {hit.alt, std::string(name()), hit.photographer, hit.photographer_url, hit.url},
                              .smallUrl = hit.src.large,
                              .largeUrl = either(hit.src.large2x, hit.src.original)});
        }
        return photos;
    }

    void reportUse(const Context& /*ctx*/, std::string_view /*trackUrl*/) const override {}
};

struct UnsplashRenditions {
    std::string raw, regular;
};
BOOST_DESCRIBE_STRUCT(UnsplashRenditions, (), (raw, regular))

struct UnsplashLinks {
    std::string html, download_location;
};
BOOST_DESCRIBE_STRUCT(UnsplashLinks, (), (html, download_location))

struct UnsplashUser {
    std::string name;
    UnsplashLinks links;
};
BOOST_DESCRIBE_STRUCT(UnsplashUser, (), (name, links))

struct UnsplashPhoto {
    std::string id, description, alt_description;
    UnsplashRenditions urls;
    UnsplashLinks links;
    UnsplashUser user;
};
BOOST_DESCRIBE_STRUCT(UnsplashPhoto, (), (id, description, alt_description, urls, links, user))

struct UnsplashAnswer {
    std::vector<UnsplashPhoto> results;
};
BOOST_DESCRIBE_STRUCT(UnsplashAnswer, (), (results))

class Unsplash final : public Catalog {
public:
    explicit Unsplash(const config::ProviderBlock& settings) : Catalog(settings, "https://api.unsplash.com") {}

    std::string_view name() const override { return "unsplash"; }

    Result<std::vector<Photo>> search(const Context& ctx, const std::string& query, const std::string& orientation,
                                      int count) const override {
        // Unsplash has its own word for square photos; the other orientations pass unchanged.
        const Query parameters{{"query", query},
                               {"orientation", orientation == "square" ? "squarish" : orientation},
                               {"per_page", std::to_string(count)},
                               {"content_filter", "high"}};
        const auto answer =
            TRY(api().fetchJSON<UnsplashAnswer>(ctx, base() + "/search/photos?" + parameters.encode(), authorized()));
        std::vector<Photo> photos;
        photos.reserve(answer.results.size());
        for (const UnsplashPhoto& hit : answer.results) {
            photos.push_back({.id = hit.id,
                              .credit = {either(hit.alt_description, hit.description), std::string(name()),
                                         hit.user.name, hit.user.links.html, hit.links.html},
                              .smallUrl = hit.urls.regular,
                              .largeUrl = reduced(hit.urls.raw),
                              .trackUrl = hit.links.download_location});
        }
        return photos;
    }

    // Sends the report only when the address has the same origin as `base()`, which is the
    // configured address if there is one. An address that does not parse is dropped without a
    // request, and so is one of another origin.
    void reportUse(const Context& ctx, std::string_view trackUrl) const override {
        // The address may be a client's, and the key goes with it.
        const auto target = Url::parse(trackUrl);
        const auto own = Url::parse(base());
        if (!target || !own || !equalAsciiFold(target->origin(), own->origin())) return;
        // The limit applies on top of the caller's context, and the outcome is dropped because a
        // failed report must not cost the caller the picture.
        ignore(api().fetch(ctx.withTimeout(reportLimit), trackUrl, authorized()));  // The photo is ours either way.
    }

private:
    outbound::Request authorized() const {
        return {.headers = {{"Accept-Version", "v1"}, {"Authorization", "Client-ID " + api().key()}}};
    }

    /// Has the provider do the first reduction of an original.
    static std::string reduced(const std::string& raw) {
        // With `a?x=1` the result is `a?x=1&w=1800` and so on, with plain `a` it is `a?w=1800` and
        // so on. An empty address stays empty, so that `Photo::urlFor` can still fall back to the
        // small rendition. The width equals `maxTakenWidth` in the finder; raising only that one
        // would gain no detail here.
        return raw.empty() ? raw : raw + (raw.contains('?') ? '&' : '?') + "w=1800&q=80&fm=jpg&fit=max";
    }
};

}  // namespace

// A width of 900 takes the small rendition and 901 the large one; if the wanted one is missing,
// the other serves. The reference points into this photo and lives no longer than it.
const std::string& Photo::urlFor(int width) const {
    return width > maxSmallWidth ? either(largeUrl, smallUrl) : either(smallUrl, largeUrl);
}

// A configured base address replaces the public one for searches and also for the origin check in
// `Unsplash::reportUse`.
Catalog::Catalog(const config::ProviderBlock& settings, std::string_view publicBase)
    : api_(manners, settings.apiKey), base_(settings.baseUrl.empty() ? publicBase : settings.baseUrl) {}

// The names are compared exactly, including case, so a misspelt provider fails here and not at the
// first search.
Result<std::unique_ptr<Catalog>> Catalog::create(const config::ProviderBlock& settings) {
    if (settings.provider == "pexels") return std::make_unique<Pexels>(settings);
    if (settings.provider == "unsplash") return std::make_unique<Unsplash>(settings);
    return Error("unknown photo provider " + quote(settings.provider));
}

}  // namespace orvane::photos
