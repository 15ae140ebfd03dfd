/*
 * Connects the sign-in providers at start-up and registers their routes. A failure with Google is
 * returned to the caller, whereas one with OIDC or SAML is logged and turns off that provider
 * alone. A provider that is off is a null client, which still gets its routes. The sign-in page
 * learns from a reply, built once, which buttons to draw.
 */
#include "app/sso/sso.h"

#include <fmt/core.h>

#include <future>
#include <vector>

#include "app/core/routes.h"
#include "app/sso/sign_in.h"
#include "base/log.h"
#include "base/text.h"
#include "sso/openid.h"
#include "sso/saml.h"

namespace orvane::app {
namespace {

// Applied once to Google and once to OIDC and SAML together, so set-up may wait for two such
// spans, 60 seconds, in a row.
constexpr Duration setUpLimit = 30s;

/// What the sign-in page needs to draw its buttons.
struct ProvidersReply {
    bool ok = true;
    bool google = false, oidc = false, saml = false;
    // Empty while the provider is off.
    std::string oidcLabel, samlLabel;
};
// A new field must be named here too, or code that goes by this description will not see it.
BOOST_DESCRIBE_STRUCT(ProvidersReply, (), (ok, google, oidc, saml, oidcLabel, samlLabel))

Result<std::shared_ptr<const sso::OpenIdClient>> connectGoogle(const Context& ctx, const Server& server) {
    const config::Config& cfg = server.cfg;
    if (!cfg.googleEnabled()) {
        log::info("google sign-in disabled (set GOOGLE_CLIENT_ID and GOOGLE_CLIENT_SECRET)");
        // Null is a success here and means off. Only a failed `newGoogle` gives an error, which
        // `registerSingleSignOn` passes on.
        return nullptr;
    }
    auto client = sso::newGoogle(
        ctx, {cfg.googleClientId, cfg.googleClientSecret, cfg.publicUrl + "/api/auth/google/callback"}, server.clock);
    if (client) log::info("google sign-in enabled");
    return client;
}

// Returns a bare pointer and no `Result`: whatever goes wrong is logged here, and the server
// starts without OIDC.
std::shared_ptr<const sso::OpenIdClient> connectOIDC(const Context& ctx, const Server& server) {
    const config::Config& cfg = server.cfg;
    if (!cfg.oidcEnabled()) {
        // Some of them given means that it was meant to be on.
        std::vector<std::string_view> missing;
        // The first pair is spelled out because it gives the list its type. The pointers spare
        // copies of the settings.
        for (const auto& [name, value] : {std::pair{"OIDC_ISSUER", &cfg.oidcIssuer},
                                          {"OIDC_CLIENT_ID", &cfg.oidcClientId},
                                          {"OIDC_CLIENT_SECRET", &cfg.oidcClientSecret}}) {
            if (value->empty()) missing.emplace_back(name);
        }
        // All three missing means that nobody asked for OIDC, so nothing is logged. With only
        // OIDC_ISSUER set, the error reads "OIDC_CLIENT_ID and OIDC_CLIENT_SECRET are not set".
        if (missing.size() < 3) {
            log::error(
                "oidc sso disabled",
                {{"err", fmt::format("{} {} not set", join(missing, " and "), missing.size() == 1 ? "is" : "are")}});
        }
        return nullptr;
    }
    const auto client =
        sso::newOIDC(ctx, cfg.oidcIssuer,
                     {cfg.oidcClientId, cfg.oidcClientSecret, cfg.publicUrl + "/api/auth/oidc/callback"}, server.clock);
    if (!client) {
        log::error("oidc sso disabled", {{"err", client.error().wrap("OIDC_ISSUER")}});
        return nullptr;
    }
    log::info("oidc sso enabled", {{"issuer", cfg.oidcIssuer}});
    return *client;
}

// As with OIDC, a failure is logged and gives null, so it does not stop the start.
std::shared_ptr<sso::ServiceProvider> connectSAML(const Context& ctx, const Server& server) {
    const config::Config& cfg = server.cfg;
    if (!cfg.samlEnabled()) return nullptr;
    // True when exactly one of the two is set. That earns a warning only, and set-up goes on.
    if (cfg.samlSpCertPem.empty() != cfg.samlSpKeyPem.empty()) {
        log::warn(cfg.samlSpKeyPem.empty()
                      ? "SAML_SP_CERT is set without SAML_SP_KEY, so a new key and certificate are made at each start"
                      : "SAML_SP_KEY is set without SAML_SP_CERT, so a new key and certificate are made at each start");
    }
    const sso::SamlSettings settings{.publicUrl = cfg.publicUrl,
                                     .metadataUrl = cfg.samlIdpMetadataUrl,
                                     .metadataXml = cfg.samlIdpMetadataXml,
                                     .entityId = cfg.samlSpEntityId,
                                     .certificatePem = cfg.samlSpCertPem,
                                     .keyPem = cfg.samlSpKeyPem};
    const auto client = sso::ServiceProvider::create(ctx, settings, server.clock);
    if (!client) {
        log::error("saml sso disabled", {{"err", client.error()}});
        return nullptr;
    }
    log::info("saml sso enabled");
    return *client;
}

/// Sets both up side by side, so that a silent provider cannot use up the other's time.
auto initSSO(const Context& ctx, const Server& server) {
    // The explicit policy matters: by default the task could be deferred until `get()` and run
    // after SAML. The captured references stay valid, since the future is waited for before this
    // function ends.
    auto oidc = std::async(std::launch::async, [&] { return connectOIDC(ctx, server); });
    auto saml = connectSAML(ctx, server);
    return std::pair(oidc.get(), std::move(saml));
}

void handleProviders(Server& /*server*/, const ProvidersReply& reply, http::Request& /*request*/,
                     http::Response& response) {
    writeJSON(response, 200, reply);
}

}  // namespace

Result<> registerSingleSignOn(const Context& ctx, Server& server) {
    // Comes first and alone: if it fails, no sign-in route has been registered.
    const auto google = TRY(connectGoogle(ctx.withTimeout(setUpLimit), server));
    // Both share one deadline, which starts now. As they run at the same time, each has the full
    // 30 seconds.
    const auto [oidc, saml] = initSSO(ctx.withTimeout(setUpLimit), server);
    registerOpenIdSignIn(server, Provider::google, google);
    registerOpenIdSignIn(server, Provider::oidc, oidc);
    registerSamlSignIn(server, saml);

    // "SSO" stands in for a label that is not configured, so a provider that is on never has an
    // empty one.
    const auto labelOf = [](const auto& client, const std::string& label) -> std::string {
        if (!client) return "";
        return label.empty() ? "SSO" : label;
    };
    // Goes by the clients and not by the settings: a provider that is configured but failed to
    // connect gets no button.
    const ProvidersReply reply{.google = google != nullptr,
                               .oidc = oidc != nullptr,
                               .saml = saml != nullptr,
                               .oidcLabel = labelOf(oidc, server.cfg.oidcButtonLabel),
                               .samlLabel = labelOf(saml, server.cfg.samlButtonLabel)};
    // The handler sends this same constant reply to every request, so a provider that failed at
    // start-up stays off until a restart.
    route(server, "GET /api/auth/providers", std::make_shared<const ProvidersReply>(reply), handleProviders);
    return {};
}

}  // namespace orvane::app
