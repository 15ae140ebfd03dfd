#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sso/id_token.h"
#include "sso/identity.h"

namespace orvane::sso {

/// What the provider knows us by.
struct Registration {
    std::string clientId;
    std::string clientSecret;
    std::string redirectUrl;
};

/// The random values that tie a provider's answer to the browser that asked for it.
struct Challenge {
    std::string state;
    std::string nonce;
    std::string verifier;  ///< PKCE's.
};

/// OpenID Connect's authorization-code flow with one provider. Safe from any thread.
class OpenIdClient {
public:
    /// What sets one kind of provider apart.
    struct Dialect {
        std::string issuer;
        std::string issuerAlias;  ///< Another name that its tokens may give, or empty.
        std::string prompt;       ///< Empty for none.
        Result<Identity> (*readIdentity)(std::string_view claims);
    };

    static Result<std::shared_ptr<const OpenIdClient>> discover(const Context& ctx, Dialect dialect,
                                                                Registration registration, const Clock& clock);

    /// Where to send the browser.
    std::string authUrl(const Challenge& challenge) const;

    /// Redeems the code that the browser brought back. The caller has compared the state.
    Result<Identity> exchange(const Context& ctx, std::string_view code, const Challenge& challenge) const;

private:
    struct Endpoints {
        Url authorization;
        Url token;
        Url keys;
    };
    enum class Credentials { inHeader, inForm };

    OpenIdClient(Dialect dialect, Registration registration, Endpoints endpoints, const outbound::Client& http,
                 const Clock& clock);

    Result<json::Value> redeem(const Context& ctx, std::string_view code, const Challenge& challenge) const;
    Result<outbound::Response> postToTokenEndpoint(const Context& ctx, Query form, Credentials credentials) const;

    const Dialect dialect_;
    const Registration registration_;
    const Endpoints endpoints_;
    const outbound::Client http_;
    const IdTokenVerifier verifier_;
};

/// Its identities always have a verified address.
Result<std::shared_ptr<const OpenIdClient>> newGoogle(const Context& ctx, Registration registration,
                                                      const Clock& clock);

/// For any provider. Its identities never have a picture.
Result<std::shared_ptr<const OpenIdClient>> newOIDC(const Context& ctx, std::string issuer, Registration registration,
                                                    const Clock& clock);

}  // namespace orvane::sso
