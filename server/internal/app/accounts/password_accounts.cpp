/*
 * Signs people up, in and out with an email address and a password, and tells a signed-in person
 * who they are. Signup and login read the body, count the attempt against a limit and only then do
 * the slow password work; the session comes last, once the account is stored or the password has
 * matched. Login checks the password outside any transaction, then opens the session only if the
 * stored hash is still the one it checked.
 */
#include "app/accounts/account_requests.h"
#include "app/accounts/accounts.h"
#include "app/accounts/email_address.h"
#include "app/accounts/email_tokens.h"
#include "app/core/sessions.h"
#include "auth/password.h"
#include "base/log.h"
#include "base/text.h"

namespace orvane::app {
namespace {

// The refusal in handleSignup names this number in words, so the two must change together.
constexpr size_t maxNameCharacters = 80;

struct SignupRequest {
    std::string email;
    SentText name;
    std::string password;
};
BOOST_DESCRIBE_STRUCT(SignupRequest, (), (email, name, password))

struct LoginRequest {
    std::string email, password;
};
BOOST_DESCRIBE_STRUCT(LoginRequest, (), (email, password))

struct PasswordAccount {
    User user;
    std::string passwordHash;
};
BOOST_DESCRIBE_STRUCT(PasswordAccount, (), (user, passwordHash))

Error errInvalidCredentials() { return Error::refusal("INVALID_CREDENTIALS", "Email or password is incorrect.", 401); }

// Gives back the user with the id that the database assigned. Database errors pass through
// unchanged, because handleSignup has to recognise a duplicate address among them.
Result<User> createAccount(Server& server, const Context& ctx, User user, std::string_view password) {
    const std::string hash = TRY(auth::hashPassword(ctx, password));
    user.id = TRY(server.db(ctx).one<std::string>(
        "INSERT INTO users(email, name, password_hash) VALUES ($1, $2, $3) RETURNING id", user.email, user.name, hash));
    return user;
}

Result<> handleSignup(Server& server, http::Request& request, http::Response& response) {
    const auto body = TRY(readAccountRequest<SignupRequest>(request));
    // Counted before the fields are checked, so a signup with a bad address or a weak password
    // uses up an attempt too.
    TRY(admitAttempt(server, "signup:" + request.clientIP));
    const std::string email = TRY(requireEmail(body.email));
    const auto name = givenName(body.name, maxNameCharacters);
    if (!name) return Error::refusal("INVALID_NAME", "Enter your name (up to 80 characters).");
    TRY(checkNewPassword(body.password));

    const auto user = createAccount(server, request.ctx, {.email = email, .name = *name}, body.password);
    // The insert itself finds the duplicate. A lookup beforehand would let two simultaneous
    // signups with one address both pass it.
    if (user.failedWith(db::errUniqueViolation)) {
        return Error::refusal("EMAIL_TAKEN", "An account with this email already exists. Log in instead.", 409);
    }
    if (!user) {
        log::error("signup", {{"err", user.error()}});
        return errCouldNot("create the account");
    }
    // The account is already stored here. If no session can be started, it stays, and no
    // verification link is sent.
    if (!startSession(server, request, response, user->id)) return errCouldNot("sign you in");
    sendLink(server, *user, LinkPurpose::verifyEmail);
    writeJSON(response, 201, {{"ok", true}, {"user", *user}});
    return {};
}

/// Every failure looks the same, and takes as long, so that nobody learns which addresses have accounts.
Result<PasswordAccount> authenticate(Server& server, const Context& ctx, std::string_view email,
                                     std::string_view password) {
    // Accounts without a password hash are left out, so they are answered just like unknown
    // addresses.
    auto account = server.db(ctx).one<PasswordAccount>(R"(
        SELECT id, email, name, '', email_verified_at IS NOT NULL, password_hash
        FROM users WHERE email = $1 AND password_hash IS NOT NULL)",
                                                       email);
    if (!account) {
        auth::burnPasswordCheck(ctx, password);
        return errInvalidCredentials();
    }
    // A check that could not be carried out counts as a wrong password.
    if (!auth::verifyPassword(ctx, password, account->passwordHash).value_or(false)) return errInvalidCredentials();
    return account;
}

/// Checking a password is slow. A reset that came meanwhile must not be outlived by the old password's session.
Result<std::string> createSessionIfUnchanged(Server& server, const http::Request& request,
                                             const PasswordAccount& account) {
    auto tx = TRY(server.db(request.ctx).begin());
    // The share lock holds off a change of this row until the commit. A reset that committed
    // earlier has changed the hash, so no row matches; a later one has to wait until the session
    // exists.
    const int64_t unchanged = TRY(tx.exec("SELECT FROM users WHERE id = $1 AND password_hash = $2 FOR SHARE",
                                          account.user.id, account.passwordHash));
    if (unchanged == 0) return errInvalidCredentials();
    std::string token = TRY(createSession(server, tx, account.user.id, request.headers.get("User-Agent")));
    TRY(tx.commit());
    return token;
}

Result<> handleLogin(Server& server, http::Request& request, http::Response& response) {
    const auto body = TRY(readAccountRequest<LoginRequest>(request));
    // An address that cannot be normalized is not refused on its own, which keeps the answer the
    // same as for a wrong password.
    const std::string email = normalizeEmail(body.email).value_or("");
    TRY(admitAttempt(server, "login-ip:" + request.clientIP));
    // Keyed by the normalized address, so its different spellings share one count, whichever
    // client they come from.
    TRY(admitAttempt(server, "login-email:" + email));

    const PasswordAccount account = TRY(authenticate(server, request.ctx, email, body.password));
    const auto token = createSessionIfUnchanged(server, request, account);
    if (!token) return token.error().isRefusal() ? token.error() : errCouldNot("sign you in");
    setSessionCookie(server, response, *token);
    writeJSON(response, 200, {{"ok", true}, {"user", account.user}});
    return {};
}

Result<> handleLogout(Server& server, http::Request& request, http::Response& response) {
    // Done before the stored session is ended, so that a failure there does not skip it.
    clearSession(server, response);
    if (const auto ended = endSession(server, request); !ended) {
        log::error("logout", {{"err", ended.error()}});
        return errCouldNot("sign you out");
    }
    writeJSON(response, 200, {{"ok", true}});
    return {};
}

Result<> handleMe(Server& server, http::Request& request, http::Response& response) {
    const User user = TRY(requireSignedIn(server, request));
    writeJSON(response, 200, {{"ok", true}, {"user", user}});
    return {};
}

}  // namespace

void registerPasswordAccounts(Server& server) {
    route(server, "POST /api/auth/signup", handleSignup);
    route(server, "POST /api/auth/login", handleLogin);
    route(server, "POST /api/auth/logout", handleLogout);
    route(server, "GET /api/auth/me", handleMe);
}

}  // namespace orvane::app
