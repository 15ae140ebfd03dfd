/*
 * Signs people in through an OpenID provider. The start route makes three fresh tokens, keeps them
 * in the attempt cookie and sends the browser away; the callback compares the returned state with
 * the cookie's and exchanges the code for an identity. `SignIn` does the cookie, session and
 * redirects.
 */
#include <fmt/core.h>

#include "app/core/routes.h"
#include "app/sso/sign_in.h"
#include "auth/token.h"
#include "base/crypto.h"
#include "sso/openid.h"

namespace orvane::app {
namespace {

// State, nonce and verifier. `handleStart` packs them in this order and `handleCallback` reads
// them by position, so the two must change together.
constexpr size_t challengeValues = 3;

struct OpenIdState {
    Provider provider;
    std::shared_ptr<const sso::OpenIdClient> client;
};

void handleStart(Server& server, const OpenIdState& state, http::Request& request, http::Response& response) {
    const SignIn signIn(server, state.provider, request, response);
    if (!state.client) return signIn.fail("unavailable");
    const sso::Challenge challenge{auth::newToken(), auth::newToken(), auth::newToken()};
    signIn.begin({challenge.state, challenge.nonce, challenge.verifier}, state.client->authUrl(challenge));
}

void handleCallback(Server& server, const OpenIdState& state, http::Request& request, http::Response& response) {
    const SignIn signIn(server, state.provider, request, response);
    // Done before any check, so that every way out drops the cookie. It changes only the response;
    // `readAttempt` below still finds the cookie in the request.
    signIn.endAttempt();
    if (!state.client) return signIn.fail("unavailable");
    const Query query = request.query();
    if (!query.get("error").empty()) return signIn.fail("cancelled");

    const auto read = signIn.readAttempt(challengeValues);
    // A missing or forged cookie comes with an error to log; an expired one gives the same code
    // without it.
    if (!read) return signIn.fail("state", read.error());
    const std::optional<Attempt>& attempt = *read;
    if (!attempt) return signIn.fail("state");
    const sso::Challenge challenge{attempt->values[0], attempt->values[1], attempt->values[2]};
    // Ties the answer to the browser that began the attempt, before the code is used.
    if (!constantTimeEqual(query.get("state"), challenge.state)) return signIn.fail("state");

    signIn.finish(state.client->exchange(request.ctx, query.get("code"), challenge), attempt->next);
}

}  // namespace

void registerOpenIdSignIn(Server& server, Provider provider, std::shared_ptr<const sso::OpenIdClient> client) {
    const auto state = std::make_shared<const OpenIdState>(OpenIdState{provider, std::move(client)});
    route(server, fmt::format("GET /api/auth/{}/start", nameOf(provider)), state, handleStart);
    route(server, fmt::format("GET /api/auth/{}/callback", nameOf(provider)), state, handleCallback);
}

}  // namespace orvane::app
