/*
 * Turns text into site addresses, addresses into URLs and back, and loads the rows behind them.
 * Text from outside is cleaned before it is looked up, so different spellings reach one row. The
 * lookups for a design check the caller's access first and then that the site belongs to that
 * design.
 */
#include "app/sites/site.h"

#include <fmt/core.h>
#include <re2/re2.h>

#include "base/text.h"
#include "base/url.h"

namespace orvane::app {
namespace {

constexpr size_t maxSlugSize = 60;

// The columns stand in the order of `SiteRow`'s described members. Only whether there is a
// password is selected, so the hash stays out of the row.
constexpr db::Sql selectSites =
    "SELECT slug, owner_id, design_id, title, live_version, published_at, password_hash IS NOT NULL, "
    "unpublished_at IS NOT NULL FROM published_sites ";

}  // namespace

// Separators become single hyphens and other characters are dropped: " My_Site -- 2!" gives
// "my-site-2". No hyphen can start the slug or follow another, so removing one at the end is
// enough, even after the cut at 60. Text without letters or digits gives an empty slug.
std::string sanitizeWebsiteSlug(std::string_view text) {
    std::string slug;
    for (const char c : toLower(trim(text))) {
        if (slug.size() == maxSlugSize) break;
        const bool separates = c == ' ' || c == '-' || c == '_';
        if (isAsciiAlphanumeric(c)) slug += c;
        if (separates && !slug.empty() && !slug.ends_with('-')) slug += '-';
    }
    return std::string(withoutSuffix(slug, "-"));
}

bool isValidWebsiteSlug(std::string_view slug) { return slug.size() > 1 && isPageSlug(slug); }

bool isPageSlug(std::string_view text) {
    // One character, or two with up to 58 between them, makes 1 to 60. A hyphen can stand neither
    // first nor last.
    static const RE2 pageSlugPattern("[a-z0-9]([a-z0-9-]{0,58}[a-z0-9])?");
    return RE2::FullMatch(text, pageSlugPattern);
}

std::string sitePath(std::string_view slug) { return std::string("/site/").append(slug); }

std::string siteURL(const config::Config& cfg, std::string_view slug) {
    if (cfg.sitesDomain.empty()) return cfg.publicUrl + sitePath(slug);
    // Only the host name is replaced; the rest of the origin comes from `publicUrl`, which must
    // parse.
    Url url = Url::parse(cfg.publicUrl).value();
    url.hostname = siteHost(cfg, slug);
    return url.origin();
}

std::string siteHost(const config::Config& cfg, std::string_view slug) {
    return fmt::format("{}.{}", slug, cfg.sitesDomain);
}

std::optional<std::string> slugOfSiteHost(const config::Config& cfg, std::string_view host) {
    // The dot is part of the test, so a host that merely ends in the same letters does not match.
    // With "sites.example", "blog.sites.example" leaves 18 - 13 - 1 = 4 characters, "blog".
    if (cfg.sitesDomain.empty() || !host.ends_with('.' + cfg.sitesDomain)) return std::nullopt;
    return std::string(host.substr(0, host.size() - cfg.sitesDomain.size() - 1));
}

// The lock lasts as long as the transaction, so `untilCommit` needs a `db` that is one.
Result<std::optional<SiteRow>> loadSite(const db::Execer& db, std::string_view slug, RowLock lock) {
    static const auto plain = db::Sql::join({selectSites, "WHERE slug = $1"});
    static const auto locking = db::Sql::join({plain, " FOR UPDATE"});
    return db.maybe<SiteRow>(lock == RowLock::none ? plain : locking, slug);
}

Result<std::optional<SiteRow>> latestSite(const db::Execer& db, std::string_view designId) {
    static const auto sql = db::Sql::join({selectSites, "WHERE design_id = $1 ORDER BY published_at DESC LIMIT 1"});
    return db.maybe<SiteRow>(sql, designId);
}

Result<DesignSite> siteOfDesign(const db::Execer& db, const User& user, const SiteRequest& request, RowLock lock) {
    const Access access = TRY(accessInfo(db, user.id, request.designId));
    auto site = TRY(loadSite(db, sanitizeWebsiteSlug(request.slug), lock));
    // A site without a design never matches. A missing site and one of another design get the same
    // answer.
    if (!site || site->designId != access.design.id)
        return errInvalid("This website isn’t published from this design.");
    return DesignSite{*std::move(site), access.role};
}

Result<std::string> changeableSite(const Call& call, const SiteRequest& request) {
    const auto [site, role] = TRY(siteOfDesign(call.db, call.user, request));
    if (!canEdit(role)) return errForbidden("You can view this design but not change its website.");
    return site.slug;
}

}  // namespace orvane::app
