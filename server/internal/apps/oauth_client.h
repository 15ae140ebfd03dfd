#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "apps/catalog.h"
#include "outbound/client.h"

namespace orvane::apps {

/// The provider will not accept the code or token, now or later.
inline constexpr ErrorKind errProviderRefused{"the provider refused"};

struct Tokens {
    std::string access;
    std::string refresh;
    std::optional<Time> expires;  ///< None when the provider gave no lifetime.

    static constexpr std::string_view omitEmpty[] = {"refresh", "expires"};
};
BOOST_DESCRIBE_STRUCT(Tokens, (), (access, refresh, expires))

/// Speaks OAuth 2.0 with PKCE to the provider in an app's manifest. An app without `oauth` or without its
/// client credentials gives `errSecretMissing`. Keeps no state; safe from any thread.
class OAuthClient {
public:
    /// `redirect` is where providers send the person back to.
    OAuthClient(outbound::Client client, const Clock& clock, std::string redirect)
        : client_(std::move(client)), clock_(clock), redirect_(std::move(redirect)) {}

    /// The provider's sign-in address.
    Result<std::string> authorizeUrl(const App& app, std::string_view state, std::string_view verifier) const;
    Result<Tokens> exchangeCode(const Context& ctx, const App& app, std::string code, std::string verifier) const;
    Result<Tokens> refresh(const Context& ctx, const App& app, const std::string& refreshToken) const;

private:
    Result<Tokens> tokens(const Context& ctx, const App& app, Query form) const;
    Result<Tokens> instagramToken(const Context& ctx, std::string path, const Query& query) const;
    Result<outbound::Response> send(const Context& ctx, outbound::Request request) const;
    std::optional<Time> expiryIn(int64_t seconds) const;

    outbound::Client client_;
    const Clock& clock_;
    std::string redirect_;
};

}  // namespace orvane::apps
