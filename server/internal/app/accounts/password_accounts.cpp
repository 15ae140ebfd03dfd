#include "app/accounts/accounts.h"
#include "app/accounts/email_address.h"
#include "app/core/routes.h"
#include "app/core/rpc.h"
#include "app/core/sessions.h"
#include "auth/password.h"
#include "base/log.h"
#include "base/text.h"

namespace orvane::app {
namespace {

constexpr size_t maxBodySize = 16 * KiB;

struct SignupRequest {
    std::string email, name, password;
};
BOOST_DESCRIBE_STRUCT(SignupRequest, (), (email, name, password))

Result<User> createAccount(Server& server, const Context& ctx, User user, std::string_view password) {
    const std::string hash = TRY(auth::hashPassword(ctx, password));
    user.id = TRY(server.db(ctx).one<std::string>(
        "INSERT INTO users(email, name, password_hash) VALUES ($1, $2, $3) RETURNING id", user.email, user.name, hash));
    return user;
}

Result<> handleSignup(Server& server, http::Request& request, http::Response& response) {
    const auto body = readJSON<SignupRequest>(request, maxBodySize);
    if (!body) return errInvalid("Invalid request.");
    if (!server.limiter.allow("signup:" + request.clientIP)) {
        return Error::refusal("RATE_LIMITED", "Too many attempts. Try again in a few minutes.", 429);
    }
    const auto email = normalizeEmail(body->email);
    if (!email) return Error::refusal("INVALID_EMAIL", "Enter a valid email address.");
    const std::string name = storableText(trim(body->name));
    if (name.empty() || countCharacters(name) > 80) {
        return Error::refusal("INVALID_NAME", "Enter your name (up to 80 characters).");
    }
    if (body->password.size() < 10 || body->password.size() > 256) {
        return Error::refusal("WEAK_PASSWORD", "Use a password of at least 10 characters.");
    }

    const auto user = createAccount(server, request.ctx, {.email = *email, .name = name}, body->password);
    if (user.failedWith(db::errUniqueViolation)) {
        return Error::refusal("EMAIL_TAKEN", "An account with this email already exists. Log in instead.", 409);
    }
    if (!user) {
        log::error("signup", {{"err", user.error()}});
        return Error::refusal("INTERNAL", "Could not create the account.", 500);
    }
    if (!startSession(server, request, response, user->id)) {
        return Error::refusal("INTERNAL", "Could not sign you in.", 500);
    }
    writeJSON(response, 201, {{"ok", true}, {"user", *user}});
    return {};
}

Result<> handleMe(Server& server, http::Request& request, http::Response& response) {
    const auto user = currentUser(server, request);
    if (!user) return Error::refusal("UNAUTHENTICATED", "Not signed in.", 401);
    writeJSON(response, 200, {{"ok", true}, {"user", *user}});
    return {};
}

}  // namespace

void registerPasswordAccounts(Server& server) {
    route(server, "POST /api/auth/signup", handleSignup);
    route(server, "GET /api/auth/me", handleMe);
}

}  // namespace orvane::app
