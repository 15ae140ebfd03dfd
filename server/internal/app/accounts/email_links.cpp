#include "app/accounts/account_requests.h"
#include "app/accounts/accounts.h"
#include "app/accounts/desktop_codes.h"
#include "app/accounts/email_address.h"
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

/// What following a verification link came to.
enum class Verification { verified, notTheAccount, invalid };

/// Only the link's own account proves its address with it: anyone else may have opened the mail, a mail scanner or
/// the address's owner, who is not the person that signed up with it. For them the token stays as it is.
Result<Verification> verifyAddress(const Server& server, const http::Request& request, std::string_view token) {
    if (token.empty()) return Verification::invalid;
    // Looked up before the transaction takes a connection. A failed lookup reads as signed out: the visitor is
    // asked to sign in, and nothing is proven.
    const auto user = currentUser(server, request).value_or(std::nullopt);
    auto tx = server.db(request.ctx).begin();
    if (!tx) return Verification::invalid;
    const auto owner = TRY(tokenAccount(*tx, token, LinkPurpose::verifyEmail));
    if (!owner) {
        // Its own account, proven since, opening it again ends where the link ended the first time.
        const bool proven =
            user && user->emailVerified && TRY(wasIssuedTo(*tx, token, LinkPurpose::verifyEmail, user->id));
        return proven ? Verification::verified : Verification::invalid;
    }
    if (!user || user->id != *owner) return Verification::notTheAccount;
    if (!TRY(consumeToken(*tx, token, LinkPurpose::verifyEmail))) return Verification::invalid;
    TRY(proveAddress(*tx, *owner));
    TRY(tx->commit());
    return Verification::verified;
}

void handleVerify(Server& server, http::Request& request, http::Response& response) {
    const auto verified = verifyAddress(server, request, request.query().get("token"));
    if (!verified) log::error("verify email", {{"err", verified.error()}});
    response.headers.set("Referrer-Policy", "no-referrer");
    switch (verified.value_or(Verification::invalid)) {
        case Verification::verified: return response.redirect(303, "/?verified=1");
        case Verification::notTheAccount: return redirectToLogin(request, response);
        case Verification::invalid: return response.redirect(303, "/login?error=verify_invalid");
    }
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
