/*
 * Keeps password-protected sites closed to visitors without the password, and lets editors set
 * that password or take a site offline. The gate runs before any page is loaded: it compares the
 * visitor's cookie with a value derived from the stored hash, and otherwise shows a form or checks
 * the one that was sent. No session is stored, since the right cookie value can be computed again
 * on each request.
 */
#include "app/sites/site_access.h"

#include <fmt/core.h>

#include "app/sites/content.h"
#include "app/sites/embedded.h"
#include "app/sites/site.h"
#include "auth/bcrypt.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"
#include "http/form.h"

namespace orvane::app {
namespace {

constexpr size_t minPasswordCharacters = 4;
constexpr size_t maxPasswordFormSize = 4 * KiB;
constexpr std::chrono::days accessLifetime{30};

struct SetPasswordRequest : SiteRequest {
    std::string password;
};
BOOST_DESCRIBE_STRUCT(SetPasswordRequest, (SiteRequest), (password))

Result<json::Value> setPassword(Call& call, const SetPasswordRequest& request) {
    // An empty password leaves `hash` unset, which writes NULL and opens the site to everybody.
    const std::string slug = TRY(changeableSite(call, request));
    std::optional<std::string> hash;
    if (!request.password.empty()) {
        // The minimum counts characters but the maximum counts bytes, because bcrypt reads only a
        // limited number of bytes.
        if (countCharacters(request.password) < minPasswordCharacters || !auth::fitsBcrypt(request.password)) {
            return errInvalid(fmt::format("Use a password of at least {} characters and at most {} bytes.",
                                          minPasswordCharacters, auth::maxBcryptPasswordSize));
        }
        hash = TRY(auth::hashBcrypt(request.password));
    }
    TRY(call.db.exec("UPDATE published_sites SET password_hash = $2 WHERE slug = $1", slug, hash));
    return resultOf({{"hasPassword", hash.has_value()}});
}

Result<json::Value> unpublish(Call& call, const SiteRequest& request) {
    const std::string slug = TRY(changeableSite(call, request));
    // Only marks the row. The site keeps its address, title and live version, and the lookups
    // refuse to serve it while the mark is set.
    TRY(call.db.exec("UPDATE published_sites SET unpublished_at = now() WHERE slug = $1", slug));
    return resultOf({{"slug", slug}});
}

/// Keyed with the hash, so that a new password ends every earlier cookie.
std::string siteAccessValue(std::string_view hash, std::string_view slug) { return encodeHex(hmacSha256(hash, slug)); }

// A form that is too large or unreadable counts as an empty one, and so as a wrong password.
Query passwordForm(http::Request& request) { return http::readForm(request, maxPasswordFormSize).value_or(Query()); }

/// The page that the visitor asked for, with its query, as a link on the site's host.
std::string askedLink(const http::Request& request, const Visit& visit) {
    std::string link = localLink(visit.path);
    if (!request.rawQuery().empty()) link.append("?").append(request.rawQuery());
    return link;
}

Gate askForPassword(const http::Request& request, http::Response& response, const Visit& visit,
                    std::string_view problem = {}) {
    // The action is filled in last because it holds the visitor's own path and query: no later
    // replacement runs over that text.
    const std::string alert =
        problem.empty() ? "" : fmt::format(R"(<p class="problem" role="alert">{}</p>)", escapeHtml(problem));
    const std::string page = replaceAll(sites::embedded::pages_password_html, "__PROBLEM__", alert);
    response.headers.set("Cache-Control", "private, no-store");
    response.headers.set("X-Robots-Tag", "noindex");
    response.send(401, htmlType, replaceAll(page, "__ACTION__", escapeHtml(askedLink(request, visit))));
    return Gate::answered;
}

// Status 303 makes the browser fetch the page with GET, so reloading it does not send the password
// again.
Gate leadIn(const http::Request& request, http::Response& response, const Visit& visit) {
    response.headers.set("Cache-Control", "private, no-store");
    response.redirect(303, askedLink(request, visit));
    return Gate::answered;
}

}  // namespace

// A slug has no underscores of its own, so two slugs cannot share a cookie name: "my-site" ends in
// "my_site".
std::string siteAccessCookie(std::string_view slug) { return "quenti_site_" + replaceAll(slug, "-", "_"); }

std::string localLink(std::string_view path) { return escapePath(cleanPath(path)); }

// The query finds only sites with a password, so no row means a site without one or no site at
// all. Both pass as `open`, and loading the page later tells them apart. On `answered` the
// response is complete and the caller must not add to it.
Gate guardSite(const Server& server, SiteLimiters& limiters, http::Request& request, http::Response& response,
               const Visit& visit) {
    const auto found = server.db(request.ctx)
                           .maybe<std::tuple<std::string, bool>>(
                               "SELECT password_hash, unpublished_at IS NOT NULL FROM published_sites "
                               "WHERE slug = $1 AND password_hash IS NOT NULL",
                               visit.slug);
    if (!found) {
        response.fail(500, "Something went wrong.");
        return Gate::answered;
    }
    if (!*found) return Gate::open;
    const auto& [hash, offline] = **found;
    // Comes before the password, so that nobody is asked to unlock a site that is offline.
    if (offline) return Gate::offline;

    const std::string access = siteAccessValue(hash, visit.slug);
    const bool isPost = request.method == "POST";
    // The comparison takes the same time wherever the values differ, so its length tells nothing
    // about the right one.
    if (constantTimeEqual(visit.cookie, access)) {
        // The form can come from a visitor who is in already: from a second tab, or from a spelling of the
        // address that the cookie's path does not cover.
        return isPost && passwordForm(request).has("unlock") ? leadIn(request, response, visit) : Gate::unlocked;
    }
    if (!isPost) return askForPassword(request, response, visit);
    // Counted before the password is checked, so a try over the limit does not cost a slow bcrypt
    // run. Right passwords count as well, and each address has its own count for each site.
    if (!limiters.passwords.allow(fmt::format("site:{}:{}", visit.slug, request.clientIP))) {
        return askForPassword(request, response, visit, "Too many tries. Please wait a few minutes.");
    }
    if (!auth::matchesBcrypt(passwordForm(request).get("password"), hash)) {
        return askForPassword(request, response, visit, "That password isn’t right.");
    }
    // The path limits the cookie to this site's root, so browsers do not send it to sites beside
    // it. It goes out with the redirect, and the GET that follows already carries it.
    response.setCookie({.name = siteAccessCookie(visit.slug),
                        .value = access,
                        .path = visit.root,
                        .maxAge = accessLifetime,
                        .secure = server.cfg.cookieSecure});
    return leadIn(request, response, visit);
}

void registerSiteAccess(Server& server) {
    handle(server, "Website.setPassword", setPassword);
    handle(server, "Website.unpublish", unpublish);
}

}  // namespace orvane::app
