#include "app/accounts/account_requests.h"
#include "app/accounts/accounts.h"
#include "app/accounts/desktop_codes.h"
#include "app/accounts/email_tokens.h"
#include "app/core/sessions.h"
#include "auth/password.h"
#include "base/log.h"

namespace orvane::app {
namespace {

struct ForgotRequest {
    std::string email;
};
BOOST_DESCRIBE_STRUCT(ForgotRequest, (), (email))

struct ResetRequest {
    std::string token, password;
};
BOOST_DESCRIBE_STRUCT(ResetRequest, (), (token, password))

Result<> handleVerifyRequest(Server& server, http::Request& request, http::Response& response) {
    const User user = TRY(requireSignedIn(server, request));
    json::Object reply{{"ok", true}};
    if (user.emailVerified) {
        reply["alreadyVerified"] = true;
    } else if (!sendLink(server, user, LinkPurpose::verifyEmail)) {
        return Error::refusal("RATE_LIMITED", "We just sent one. Check your inbox, or try again in a few minutes.",
                              429);
    }
    writeJSON(response, 200, reply);
    return {};
}

/// False when the token does not work, or when no transaction can begin; only later failures are errors.
Result<bool> verifyAddress(const Server& server, const Context& ctx, std::string_view token) {
    if (token.empty()) return false;
    auto tx = server.db(ctx).begin();
    if (!tx) return false;
    const auto userId = TRY(consumeToken(*tx, token, LinkPurpose::verifyEmail));
    if (!userId) return false;
    TRY(tx->exec("UPDATE users SET email_verified_at = coalesce(email_verified_at, now()) WHERE id = $1", *userId));
    TRY(tx->commit());
    return true;
}

void handleVerify(Server& server, http::Request& request, http::Response& response) {
    const Result<bool> verified = verifyAddress(server, request.ctx, request.query().get("token"));
    if (!verified) log::error("verify email", {{"err", verified.error()}});
    response.headers.set("Referrer-Policy", "no-referrer");
    if (!verified.value_or(false)) return response.redirect(303, "/login?error=verify_invalid");
    // The address is verified whatever the session lookup says, so a failed one reads as signed out here.
    const bool signedIn = currentUser(server, request).value_or(std::nullopt).has_value();
    response.redirect(303, signedIn ? "/?verified=1" : "/login?notice=verified");
}

/// The reply never tells whether the address has an account.
Result<> handleForgotPassword(Server& server, http::Request& request, http::Response& response) {
    const auto body = TRY(readAccountRequest<ForgotRequest>(request));
    TRY(admitAttempt(server, "forgot-ip:" + request.clientIP));
    const std::string email = TRY(requireEmail(body.email));

    // The link goes to the stored address: one that merely compares equal may be somebody else's mailbox.
    const auto user =
        server.db(request.ctx)
            .one<User>("SELECT id, email, name, '', email_verified_at IS NOT NULL FROM users WHERE email = $1", email);
    if (user) {
        sendLink(server, *user, LinkPurpose::resetPassword);
    } else if (!db::isNoRows(user.error())) {
        log::error("forgot password", {{"err", user.error()}});
    }
    writeJSON(response, 200, {{"ok", true}});
    return {};
}

/// Gives the account's id.
Result<std::string> resetPassword(const Server& server, const Context& ctx, const ResetRequest& request) {
    const std::string hash = TRY(auth::hashPassword(ctx, request.password));
    auto tx = TRY(server.db(ctx).begin());
    const auto userId = TRY(consumeToken(tx, request.token, LinkPurpose::resetPassword));
    if (!userId)
        return Error::refusal("INVALID_TOKEN", "This reset link is invalid or has expired. Ask for a new one.");
    // A link that arrived proves the address too.
    TRY(tx.exec(
        "UPDATE users SET password_hash = $2, email_verified_at = coalesce(email_verified_at, now()) WHERE id = $1",
        *userId, hash));
    TRY(signOutEverywhere(tx, *userId));
    TRY(retireTokens(tx, *userId, LinkPurpose::resetPassword));
    TRY(tx.commit());
    return *userId;
}

Result<> handleResetPassword(Server& server, http::Request& request, http::Response& response) {
    const auto body = TRY(readAccountRequest<ResetRequest>(request));
    TRY(admitAttempt(server, "reset-ip:" + request.clientIP));
    TRY(checkNewPassword(body.password));

    const auto userId = resetPassword(server, request.ctx, body);
    if (!userId) {
        if (userId.error().isRefusal()) return userId.error();
        log::error("reset password", {{"err", userId.error()}});
        return errCouldNot("reset the password");
    }
    const bool signedIn = startSession(server, request, response, *userId).has_value();
    writeJSON(response, 200, {{"ok", true}, {"signedIn", signedIn}});
    return {};
}

}  // namespace

void registerEmailLinks(Server& server) {
    route(server, "POST /api/auth/verify/request", handleVerifyRequest);
    route(server, "GET /api/auth/verify", handleVerify);
    route(server, "POST /api/auth/password/forgot", handleForgotPassword);
    route(server, "POST /api/auth/password/reset", handleResetPassword);
}

}  // namespace orvane::app
