/*
 * Turns the failed checks of the account routes into refusals with a code, a message and, for
 * some, a status, which handlers pass on with TRY.
 */
#include "app/accounts/account_requests.h"

#include <fmt/core.h>

#include "app/accounts/email_address.h"
#include "app/core/sessions.h"

namespace orvane::app {

// The limiter is shared, so callers put a prefix such as "reset-ip:" in the key to keep their
// counts apart.
Result<> admitAttempt(Server& server, const std::string& key) {
    if (server.limiter.allow(key)) return {};
    return Error::refusal("RATE_LIMITED", "Too many attempts. Try again in a few minutes.", 429);
}

Result<std::string> requireEmail(std::string_view text) {
    auto email = normalizeEmail(text);
    if (!email) return Error::refusal("INVALID_EMAIL", "Enter a valid email address.");
    return *std::move(email);
}

// Both bounds are included: 10 and 256 bytes pass, 9 and 257 do not.
Result<> checkNewPassword(std::string_view password) {
    constexpr size_t minSize = 10;
    constexpr size_t maxSize = 256;
    if (password.size() >= minSize && password.size() <= maxSize) return {};
    return Error::refusal("WEAK_PASSWORD", "Use a password of at least 10 characters.");
}

// Only a lookup that worked and found nobody gives the 401; a failed lookup keeps its own error.
Result<User> requireSignedIn(const Server& server, const http::Request& request) {
    auto user = TRY(currentUser(server, request));
    if (!user) return Error::refusal("UNAUTHENTICATED", "Not signed in.", 401);
    return *std::move(user);
}

Error errCouldNot(std::string_view action) {
    return Error::refusal("INTERNAL", fmt::format("Could not {}.", action), 500);
}

}  // namespace orvane::app
