#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/server.h"
#include "app/core/user.h"

namespace orvane::app {

/// The bearer token when the request has one, even an empty one; otherwise the session cookie's value.
std::string_view sessionToken(const http::Request& request);

/// The person of the request's session: none when it carries no session, or one that has expired or was never
/// issued. Read from the database every time, so that a deleted session stops at once. A lookup that fails
/// is the server's failure, never "nobody": it is logged here and given as the refusal 503 "INTERNAL".
Result<std::optional<User>> currentUser(const Server& server, const http::Request& request);
/// `currentUser`, or the refusal 401 "UNAUTHENTICATED".
Result<User> requireUser(const Server& server, const http::Request& request);
/// Answers a plain route whose `currentUser` failed, in plain text.
void failLookup(http::Response& response);

/// Stores a 30-day session and gives its token.
Result<std::string> createSession(const Server& server, const db::Execer& db, std::string_view userId,
                                  std::string_view userAgent);
/// `createSession` for the request's browser, which gets the cookie.
Result<> startSession(const Server& server, const http::Request& request, http::Response& response,
                      std::string_view userId);
/// Hands the browser a token from `createSession`.
void setSessionCookie(const Server& server, http::Response& response, std::string token);
/// Deletes the sessions of the request's bearer token and cookie, even when the client has left.
Result<> endSession(const Server& server, const http::Request& request);
/// Deletes the cookie in the browser.
void clearSession(const Server& server, http::Response& response);

/// Sends a signed-out browser to the sign-in page, which leads back to the address that it asked for.
void redirectToLogin(const http::Request& request, http::Response& response);

/// `next` when it is a path on this host, otherwise "/": where to go after signing in.
std::string safeNext(std::string_view next);

}  // namespace orvane::app
