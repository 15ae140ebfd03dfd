/*
 * Signs people in through a SAML provider. The start route keeps the request's id in the attempt
 * cookie, and the provider's answer is posted to the ACS route, which checks it against that id.
 * Unlike the OpenID callback, it goes on without an attempt. A third route publishes our metadata.
 */
#include "app/core/routes.h"
#include "app/sso/sign_in.h"
#include "auth/token.h"
#include "base/log.h"
#include "http/form.h"
#include "sso/saml.h"

namespace orvane::app {
namespace {

constexpr size_t maxFormSize = 512 * KiB;

struct SamlState {
    std::shared_ptr<sso::ServiceProvider> client;
};

void handleStart(Server& server, const SamlState& state, http::Request& request, http::Response& response) {
    const SignIn signIn(server, Provider::saml, request, response);
    if (!state.client) return signIn.fail("unavailable");
    const auto redirect = state.client->authRedirect(auth::newToken());
    if (!redirect) {
        log::warn("saml start", {{"err", redirect.error()}});
        return signIn.fail("failed");
    }
    // The request id is the attempt's one value, hence the count of 1 in `handleACS`.
    signIn.begin({redirect->requestId}, redirect->url);
}

void handleACS(Server& server, const SamlState& state, http::Request& request, http::Response& response) {
    const SignIn signIn(server, Provider::saml, request, response);
    if (!state.client) return signIn.fail("unavailable");
    if (signIn.hasAttempt()) signIn.endAttempt();

    // Someone who comes from the provider's own portal has made no request.
    const Attempt unrequested{.values = {""}};
    // The first fallback turns a missing or forged cookie into none, the second turns none, as
    // after expiry, into `unrequested`. Its single empty value keeps `front()` valid below and
    // stands for no request, and `next` is then "/".
    const Attempt attempt = signIn.readAttempt(1).value_or(std::nullopt).value_or(unrequested);
    const auto form = http::readForm(request, maxFormSize);
    if (!form) return signIn.fail("failed", form.error());
    signIn.finish(state.client->consume(request.ctx, *form, attempt.values.front()), attempt.next);
}

void handleMetadata(Server& /*server*/, const SamlState& state, http::Request& /*request*/, http::Response& response) {
    // A plain 404, since this address is fetched for its document and not as a step of signing in.
    if (!state.client) return response.notFound();
    response.send(200, "application/samlmetadata+xml", state.client->metadataXml());
}

}  // namespace

// The routes exist even with a null client; each handler tests for it.
void registerSamlSignIn(Server& server, std::shared_ptr<sso::ServiceProvider> client) {
    const auto state = std::make_shared<const SamlState>(SamlState{std::move(client)});
    route(server, "GET /api/auth/saml/start", state, handleStart);
    route(server, "POST /api/auth/saml/acs", state, handleACS);
    route(server, "GET /api/auth/saml/metadata", state, handleMetadata);
}

}  // namespace orvane::app
