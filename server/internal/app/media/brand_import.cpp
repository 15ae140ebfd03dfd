/*
 * Reads a company's website and fills the gaps in the caller's brand kit from it. `importWebsite`
 * first lets `readSite` do the slow work: fetch the page and its style sheets, ask the model for a
 * description and a voice, and store a logo. Then `changeBrandKit` loads the kit and `merge` adds
 * what is new. The logo is the exception: it joins the kit while the site is being read, before
 * `merge` runs. Style sheets, model and logo may each fail without ending the import, but the home
 * page may not.
 */
#include <fmt/core.h>

#include <algorithm>

#include "app/media/brand_kit.h"
#include "app/media/embedded.h"
#include "app/media/media.h"
#include "app/media/photos.h"
#include "app/media/providers.h"
#include "askquenti/answers.h"
#include "base/log.h"
#include "base/text.h"
#include "brand/page.h"
#include "brand/site.h"
#include "brand/style.h"

namespace orvane::app {
namespace {

constexpr size_t importsPerHour = 10;
// Covers the page, its style sheets, the model and the logo together, so a slow page leaves less
// time for the rest.
constexpr Duration readingLimit = 60s;
constexpr size_t maxPageSize = 2 * MiB;
constexpr size_t maxStyleSheetSize = 1 * MiB;
constexpr size_t maxLogoSize = 5 * MiB;
constexpr int minLogoSide = 48;
constexpr int voiceMaxTokens = 400;

constexpr ErrorKind errUnreachable{"That website couldn't be read. Check the address, or set up your kit by hand.",
                                   "UNREACHABLE"};
constexpr ErrorKind errNotAPage{"That address isn't a web page. Try the company's home page.", "UNREACHABLE"};
constexpr ErrorKind errNothingFound{
    "Nothing new turned up on that page. It may build itself in the browser; set up your kit by hand instead.",
    "NOTHING_FOUND"};

// One is made at registration and shared by all calls, so the limiter's counts carry over from one
// request to the next.
struct Importer {
    Importer(const Clock& clock, std::shared_ptr<Providers> shared)
        : limiter(importsPerHour, 1h, clock), providers(std::move(shared)) {}

    brand::SiteClient site;
    auth::RateLimiter limiter;
    std::shared_ptr<Providers> providers;
};

struct Words {
    std::string about, voice;
};
BOOST_DESCRIBE_STRUCT(Words, (), (about, voice))

/// What a site gave, each part fit for a kit or else empty.
struct Findings {
    std::string name;
    std::vector<std::string> colors;
    brand::Fonts fonts;
    Words words;
    bool tookLogo = false;
};

/// How much of that was new to the kit.
struct Additions {
    int colors = 0;
    int fonts = 0;
    bool logo = false;
    bool words = false;
    std::vector<std::string> missingFonts;
};
BOOST_DESCRIBE_STRUCT(Additions, (), (colors, fonts, logo, words, missingFonts))

std::string clip(std::string_view text, size_t maxLength) {
    // Trimmed again after the cut, which can end on a space: "Blue sky" cut to 5 characters is
    // "Blue ", and becomes "Blue".
    return storableText(trim(cutCharacters(trim(text), maxLength)));
}

/// The home page, with its linked style sheets added to its CSS.
Result<brand::Page> fetchPage(const Context& ctx, const User& user, const brand::SiteClient& site, const Url& address) {
    const auto home = site.get(ctx, address, maxPageSize);
    if (!home) {
        log::info("brand kit import", {{"user", user.id}, {"host", address.host()}, {"err", home.error()}});
        return errUnreachable;
    }
    const std::string& type = home->mediaType;
    if (!type.empty() && type != "text/html" && type != "application/xhtml+xml") return errNotAPage;

    brand::Page page = brand::readPage(home->body, home->url);
    for (const Url& url : page.styleSheets) {
        // A sheet that can't be fetched is left out. The newline keeps the end of one sheet from
        // running into the start of the next.
        if (const auto sheet = site.get(ctx, url, maxStyleSheetSize)) page.css.append("\n").append(sheet->body);
    }
    return page;
}

/// Empty when the model is absent, taken or of no help: the import is worth having without.
Words writeVoice(const Context& ctx, const User& user, Providers& providers, const brand::Page& page) {
    if (!providers.model || page.text.empty()) return {};
    const auto slot = providers.admission.admit(user.id, 1);
    if (!slot) return {};

    const std::string message = fmt::format("<page>\n{}\n{}\n</page>", page.description, page.text);
    const auto answer = providers.model->generate(ctx, {media::embedded::brand_voice_txt, message, voiceMaxTokens});
    // An answer without a JSON object becomes "", which doesn't decode, and so ends as empty
    // `Words`.
    if (answer) return json::decode<Words>(askquenti::extractJSONObject(*answer).value_or("")).value_or(Words());
    if (const auto failure = provider::failureOf(answer.error())) {
        log::error("brand kit import",
                   {{"user", user.id}, {"kind", nameOf(failure->kind)}, {"status", failure->status}});
    }
    return {};
}

bool canBeLogo(const imaging::Picture& picture) {
    const auto& [type, bytes] = picture;
    // An SVG isn't measured; it must just contain an opening tag, so an error page sent under that
    // type is refused.
    if (type == "image/svg+xml") return bytes.contains("<svg");
    if (type != "image/png" && type != "image/jpeg" && type != "image/webp") return false;
    const auto size = imaging::measure(bytes);
    // The shorter side decides: 300 by 40 is refused, 48 by 48 passes. A picture that can't be
    // measured is refused as well.
    return size && std::min(size->width, size->height) >= minLogoSide;
}

/// Adds the first usable candidate to the person's photos and logos.
bool takeLogo(const Context& ctx, const Call& call, const brand::SiteClient& site, const std::vector<Url>& candidates,
              const std::string& companyName) {
    // A candidate that fails at any step, from the download to the kit's limit on logos, gives way
    // to the next.
    for (const Url& url : candidates) {
        auto resource = site.get(ctx, url, maxLogoSize);
        if (!resource) continue;
        const imaging::Picture picture{std::move(resource->mediaType), std::move(resource->body)};
        if (!canBeLogo(picture)) continue;
        const auto photoId = storePhoto(ctx, call.server, call.user.id, companyName + " logo", picture);
        if (photoId && addBrandLogo(call.server.db(ctx), call.user.id, *photoId)) return true;
    }
    return false;
}

Result<Findings> readSite(const Call& call, const Importer& importer, const Url& address) {
    const Context ctx = call.ctx.withTimeout(readingLimit);
    const brand::Page page = TRY(fetchPage(ctx, call.user, importer.site, address));
    const Words written = writeVoice(ctx, call.user, *importer.providers, page);
    const std::string& about = trim(written.about).empty() ? page.description : written.about;
    const std::string name = clip(page.name, BrandKit::maxNameLength);
    return Findings{
        .name = name,
        .colors = brand::colorsIn(page.css),
        .fonts = brand::fontsIn(page.css),
        .words = {clip(about, BrandKit::maxAboutLength), clip(written.voice, BrandKit::maxVoiceLength)},
        .tookLogo = takeLogo(ctx, call, importer.site, page.logoCandidates, name.empty() ? address.hostname : name)};
}

/// Gives the kit only what it lacks.
Additions merge(BrandKit& kit, const Findings& findings) {
    // Writes a field only while it is empty, and tells whether it did, so what the person wrote
    // themselves stays.
    const auto fill = [](std::string& field, const std::string& value) {
        const bool isNew = field.empty() && !value.empty();
        if (isNew) field = value;
        return isNew;
    };
    Additions added{.logo = findings.tookLogo, .missingFonts = findings.fonts.missing};
    for (const std::string& color : findings.colors) {
        // With 23 colours in the kit and three new ones on the site, the first is added and
        // `added.colors` is 1.
        if (kit.colors.size() >= BrandKit::maxColors || std::ranges::count(kit.colors, color) > 0) continue;
        kit.colors.push_back(color);
        ++added.colors;
    }
    if (fill(kit.fonts.heading, findings.fonts.heading)) ++added.fonts;
    if (fill(kit.fonts.body, findings.fonts.body)) ++added.fonts;
    if (fill(kit.about, findings.words.about)) added.words = true;
    if (fill(kit.voice, findings.words.voice)) added.words = true;
    // The default name counts as no name, so it may be replaced.
    if (kit.name == BrandKit::defaultName && !findings.name.empty()) kit.name = findings.name;
    return added;
}

struct ImportRequest {
    std::string url;
};
BOOST_DESCRIBE_STRUCT(ImportRequest, (), (url))

Result<json::Value> importWebsite(Call& call, Importer& importer, const ImportRequest& request) {
    TRY(requireVerified(call.user));
    const Url address = TRY(brand::parseAddress(request.url));
    // Checked after the address is parsed, so a mistyped one doesn't use up one of the hour's
    // imports.
    if (!importer.limiter.allow("brand:" + call.user.id)) {
        return errorResult("RATE_LIMITED", "You've read enough websites for now. Try again in a little while.");
    }
    const auto findings = readSite(call, importer, address);
    if (!findings) return asErrorResult(findings.error());

    // Only now is the kit loaded, so that edits made while the site was being read are kept.
    Additions added;
    // Runs under the account's lock, so nothing slow belongs here. `addBrandLogo` takes the same
    // lock in a transaction of its own and would wait for this one.
    auto answer = changeBrandKit(call, [&](BrandKit& kit) -> Result<> {
        added = merge(kit, *findings);
        // A name or missing fonts alone don't count as a find. The error makes `changeBrandKit`
        // stop before it saves.
        if (added.colors == 0 && added.fonts == 0 && !added.logo && !added.words) return errNothingFound;
        return {};
    });
    if (!answer) return asErrorResult(answer.error());
    answer->emplace("found", added);
    return resultOf(*std::move(answer));
}

}  // namespace

void registerBrandImport(Server& server, std::shared_ptr<Providers> providers) {
    handle(server, "BrandKit.importWebsite", std::make_shared<Importer>(server.clock, std::move(providers)),
           importWebsite);
}

}  // namespace orvane::app
