/*
 * Carries a sign-in from the browser to the desktop app. The signed-in browser asks for a code,
 * and the app, which has no cookie, trades that code for a session token of its own. The codes
 * themselves are kept by the functions of desktop_codes; the handlers here turn their results into
 * replies.
 */
#include "app/accounts/account_requests.h"
#include "app/accounts/accounts.h"
#include "app/accounts/desktop_codes.h"

namespace orvane::app {
namespace {

constexpr size_t maxExchangeSize = 4 * KiB;

struct ExchangeRequest {
    std::string code;
};
BOOST_DESCRIBE_STRUCT(ExchangeRequest, (), (code))

Result<> handleDesktopCode(Server& server, http::Request& request, http::Response& response) {
    const User user = TRY(requireSignedIn(server, request));
    const auto code = issueDesktopCode(server, request, user.id);
    // An ended session and a database failure get the same reply, as the cause is not passed on.
    if (!code) return errCouldNot("start sign-in");
    writeJSON(response, 200, {{"ok", true}, {"code", *code}});
    return {};
}

/// Unknown members are ignored.
Result<std::string> readCode(http::Request& request) {
    const std::string_view body = TRY(request.readBody(maxExchangeSize));
    return TRY(json::decode<ExchangeRequest>(body, {.ignoreTrailingText = true})).code;
}

Result<> handleDesktopExchange(Server& server, http::Request& request, http::Response& response) {
    // A body that is too large, is not valid JSON or has no code comes out as an empty string, so
    // all of these get the one refusal below.
    const std::string code = readCode(request).value_or("");
    if (code.empty()) return errInvalid("Missing code.");
    const auto token = consumeDesktopCode(server, request.ctx, code, "Orvane Desktop");
    // Only an unusable code gives the 401, which tells the user to start again; other failures are
    // the server's own and give a 500.
    if (token.failedWith(errCodeUnusable)) {
        return Error::refusal("UNAUTHENTICATED", "That sign-in has expired. Try again.", 401);
    }
    if (!token) return errCouldNot("start session");
    writeJSON(response, 200, {{"ok", true}, {"token", *token}});
    return {};
}

void handleServerInfo(Server& server, http::Request& /*request*/, http::Response& response) {
    writeJSON(response, 200, {{"ok", true}, {"product", "pictaloom"}, {"publicUrl", server.cfg.publicUrl}});
}

}  // namespace

void registerDesktopSignIn(Server& server) {
    route(server, "POST /api/auth/desktop-code", handleDesktopCode);
    route(server, "POST /api/auth/desktop-exchange", handleDesktopExchange);
    route(server, "GET /api/server-info", handleServerInfo);
}

}  // namespace orvane::app
