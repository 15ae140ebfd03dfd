/*
 * Carries a sign-in through the visit to the provider and turns its result into a session. `begin`
 * packs the attempt into a signed cookie, `readAttempt` checks and unpacks it, and then either
 * `finish` links the identity to a user and starts a session or `fail` leads back to the sign-in
 * page.
 */
#include "app/sso/sign_in.h"

#include <fmt/core.h>

#include "app/core/sessions.h"
#include "app/sso/linked_accounts.h"
#include "auth/token.h"
#include "base/log.h"
#include "base/text.h"

namespace orvane::app {
namespace {

// Used twice: as the cookie's age and as a signed expiry inside it, since a browser need not
// honour the first.
constexpr std::chrono::seconds attemptLifetime = 10min;

std::string cookieName(Provider provider) {
    return provider == Provider::google ? "quenti_oauth" : fmt::format("quenti_{}", nameOf(provider));
}

}  // namespace

// The payload is the values, then `next`, then the expiry, joined by "|". Escaping `next` keeps a
// "|" in it from adding a part.
void SignIn::begin(std::vector<std::string> values, std::string_view providerUrl) const {
    values.push_back(urlEscape(safeNext(request_.query().get("next"))));
    values.push_back(std::to_string(unixSeconds(after(server_.clock.now(), attemptLifetime))));
    setCookie(auth::sign(server_.cfg.sessionSecret, join(values, "|")), attemptLifetime);
    response_.redirect(303, providerUrl);
}

bool SignIn::hasAttempt() const { return !request_.cookie(cookieName(provider_)).empty(); }

Result<std::optional<Attempt>> SignIn::readAttempt(size_t valueCount) const {
    if (!hasAttempt()) return Error("no state cookie");
    const std::string payload = TRY(auth::verify(server_.cfg.sessionSecret, request_.cookie(cookieName(provider_))));
    const auto parts = split(payload, "|");
    // Two more for `next` and the expiry: an OpenID attempt with 3 values has 5 parts.
    if (parts.size() != valueCount + 2) return std::nullopt;
    // An expiry that is not a number counts as 0 and so as long past.
    if (parseInteger(parts.back()).value_or(0) < unixSeconds(server_.clock.now())) return std::nullopt;
    // `percentDecode` gets spaces in place of "+", undoing the query-style escaping. A `next` that
    // cannot be decoded becomes "/".
    return Attempt{.values = {parts.begin(), parts.end() - 2},
                   .next = percentDecode(replaceAll(parts[valueCount], "+", " ")).value_or("/")};
}

// An age of zero makes the browser delete the cookie. That needs the same name and path as in
// `begin`, which `setCookie` provides for both.
void SignIn::endAttempt() const { setCookie("", 0s); }

void SignIn::finish(const Result<sso::Identity>& identity, std::string_view next) const {
    if (!identity) return fail("failed", identity.error());
    if (const auto started = startSessionFor(*identity); !started) return fail("failed", started.error());
    response_.redirect(303, safeNext(next));
}

// For example, provider oidc with reason "state" leads to "/login?error=oidc_state".
void SignIn::fail(std::string_view reason, const std::optional<Error>& cause) const {
    const std::string code = fmt::format("{}_{}", nameOf(provider_), reason);
    if (cause) log::warn(fmt::format("{} sign-in failed", nameOf(provider_)), {{"reason", code}, {"err", *cause}});
    response_.redirect(303, "/login?error=" + code);
}

void SignIn::setCookie(std::string value, std::chrono::seconds maxAge) const {
    // A SAML answer is posted from the provider's site, and a Lax cookie would stay behind. Browsers take
    // SameSite=None only from a secure cookie.
    const bool crossSite = provider_ == Provider::saml && server_.cfg.cookieSecure;
    // The path covers just this provider's own routes, so the cookie is not sent with other
    // requests.
    response_.setCookie({.name = cookieName(provider_),
                         .value = std::move(value),
                         .path = fmt::format("/api/auth/{}", nameOf(provider_)),
                         .maxAge = maxAge,
                         .secure = server_.cfg.cookieSecure,
                         .sameSite = crossSite ? http::SameSite::none : http::SameSite::lax});
}

// The account is committed before the session starts. If the session fails, the link remains and
// the next attempt finds it by subject.
Result<> SignIn::startSessionFor(const sso::Identity& identity) const {
    const std::string userId = TRY(upsertLinkedUser(server_.db(request_.ctx), provider_, identity));
    return startSession(server_, request_, response_, userId);
}

}  // namespace orvane::app
