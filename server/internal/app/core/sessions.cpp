/*
 * Creates, looks up and ends sign-in sessions, and sends visitors to the login page. The client
 * holds a token, in a cookie or a bearer header, and the sessions table holds its hash. A lookup
 * runs from sessionToken through currentUser, which keeps a missing session apart from a failed
 * query. startSession inserts the row before it sets the cookie; signing out takes both endSession
 * for the row and clearSession for the cookie.
 */
#include "app/core/sessions.h"

#include <algorithm>

#include "auth/token.h"
#include "base/log.h"
#include "base/text.h"

namespace orvane::app {
namespace {

constexpr std::string_view cookieName = "quenti_session";
constexpr std::chrono::days sessionLifetime{30};
constexpr size_t maxUserAgentSize = 300;
constexpr Duration signOutLimit = 10s;

void writeCookie(const Server& server, http::Response& response, std::string token, std::chrono::seconds maxAge) {
    response.setCookie({.name = std::string(cookieName),
                        .value = std::move(token),
                        .maxAge = maxAge,
                        .secure = server.cfg.cookieSecure});
}

}  // namespace

std::string_view sessionToken(const http::Request& request) {
    // A header's value arrives without the white space around it, so "Bearer " with nothing after it is
    // "Bearer" here: an empty bearer token, which leaves the cookie unread.
    const Halves authorization = splitOnce(request.headers.get("Authorization"), " ");
    // The scheme is matched exactly, so another kind of authorization, such as Basic, falls back
    // to the cookie.
    return authorization.before == "Bearer" ? trim(authorization.after) : request.cookie(cookieName);
}

Result<std::optional<User>> currentUser(const Server& server, const http::Request& request) {
    const std::string_view token = sessionToken(request);
    // A request without a token is an ordinary signed-out visitor, not an error, and costs no
    // query.
    if (token.empty()) return std::nullopt;
    auto user = server.db(request.ctx)
                    .maybe<User>(R"(
        SELECT u.id, u.email, u.name, coalesce(u.avatar_url, ''), u.email_verified_at IS NOT NULL
        FROM sessions s JOIN users u ON u.id = s.user_id
        WHERE s.token_hash = $1 AND s.expires_at > now())",
                                 db::Bytes{auth::hashToken(token)});
    if (user) return user;
    // A client that has gone away is no failure of ours.
    if (!request.ctx.done()) log::error("session lookup failed", {{"path", request.path}, {"err", user.error()}});
    // handleRPC tells this failure from a missing sign-in by the code INTERNAL, so the two must
    // change together.
    return Error::refusal("INTERNAL", "Something went wrong. Please try again.", 503);
}

Result<User> requireUser(const Server& server, const http::Request& request) {
    auto user = TRY(currentUser(server, request));
    if (!user) return Error::refusal("UNAUTHENTICATED", "Sign in to continue.", 401);
    return *std::move(user);
}

void failLookup(http::Response& response) { response.fail(503, "Something went wrong. Please try again."); }

Result<std::string> createSession(const Server& server, const db::Execer& db, std::string_view userId,
                                  std::string_view userAgent) {
    std::string token = auth::newToken();
    // The user agent is cut after storableText has run, so the limit of 300 bytes holds for what
    // is stored.
    TRY(db.exec("INSERT INTO sessions(token_hash, user_id, expires_at, user_agent) VALUES ($1, $2, $3, $4)",
                db::Bytes{auth::hashToken(token)}, userId, after(server.clock.now(), sessionLifetime),
                cutBytes(storableText(userAgent), maxUserAgentSize)));
    return token;
}

Result<> startSession(const Server& server, const http::Request& request, http::Response& response,
                      std::string_view userId) {
    std::string token = TRY(createSession(server, server.db(request.ctx), userId, request.headers.get("User-Agent")));
    setSessionCookie(server, response, std::move(token));
    return {};
}

void setSessionCookie(const Server& server, http::Response& response, std::string token) {
    writeCookie(server, response, std::move(token), sessionLifetime);
}

Result<> endSession(const Server& server, const http::Request& request) {
    const std::string_view token = sessionToken(request);
    const std::string_view cookie = request.cookie(cookieName);
    if (token.empty() && cookie.empty()) return {};
    // Detached from the request, so that the session still ends when the client leaves early, with
    // ten seconds to do it.
    const db::Session db = server.db(Context::detached(signOutLimit));
    // With a bearer token A and a cookie B, both sessions end. Without a bearer token the two
    // values are the same cookie, and naming its hash twice does no harm.
    TRY(db.exec("DELETE FROM sessions WHERE token_hash IN ($1, $2)", db::Bytes{auth::hashToken(token)},
                db::Bytes{auth::hashToken(cookie)}));
    return {};
}

void clearSession(const Server& server, http::Response& response) { writeCookie(server, response, "", 0s); }

void redirectToLogin(const http::Request& request, http::Response& response) {
    // Escaping keeps the target's own query inside next: the "&" of /a?b=1&c=2 would otherwise
    // begin another parameter of the login page.
    response.redirect(303, "/login?next=" + urlEscape(request.target));
}

// Accepts only a path on this site: "/a" stays, while "//host" and "/\host", which browsers read
// as another host, become "/", as does an empty text.
std::string safeNext(std::string_view next) {
    // Browsers drop tabs and line breaks from an address, which could bring two slashes together.
    const bool local = next.starts_with('/') && !next.starts_with("//") && !next.starts_with("/\\") &&
                       std::ranges::none_of(next, isAsciiControl);
    return std::string(local ? next : "/");
}

}  // namespace orvane::app
