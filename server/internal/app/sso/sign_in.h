#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/server.h"
#include "app/sso/provider.h"
#include "sso/identity.h"

namespace orvane::sso {
class OpenIdClient;
class ServiceProvider;
}  // namespace orvane::sso

namespace orvane::app {

/// The routes of one provider. A null client means that its sign-in is off.
void registerOpenIdSignIn(Server& server, Provider provider, std::shared_ptr<const sso::OpenIdClient> client);
void registerSamlSignIn(Server& server, std::shared_ptr<sso::ServiceProvider> client);

/// What the browser keeps for us, in a signed cookie, while it is at the provider.
struct Attempt {
    std::vector<std::string> values;  ///< The protocol's own. None holds "|".
    std::string next = "/";           ///< Where to go afterwards.
};

/// The steps that all providers share, for one request.
class SignIn {
public:
    SignIn(const Server& server, Provider provider, const http::Request& request, http::Response& response)
        : server_(server), provider_(provider), request_(request), response_(response) {}

    /// Sends the browser to the provider with an attempt made of `values` and the query's `next`.
    void begin(std::vector<std::string> values, std::string_view providerUrl) const;

    bool hasAttempt() const;
    /// An error when the cookie is missing or forged; none when it has expired or has another number of values.
    Result<std::optional<Attempt>> readAttempt(size_t valueCount) const;
    void endAttempt() const;

    /// Signs the person in and leads to `next`; fails as "failed" when there is no identity or no account for it.
    void finish(const Result<sso::Identity>& identity, std::string_view next) const;

    /// Leads back to the sign-in page with the code "<provider>_<reason>". A `cause` is logged.
    void fail(std::string_view reason, const std::optional<Error>& cause = std::nullopt) const;

private:
    void setCookie(std::string value, std::chrono::seconds maxAge) const;
    Result<> startSessionFor(const sso::Identity& identity) const;

    const Server& server_;
    const Provider provider_;
    const http::Request& request_;
    http::Response& response_;
};

}  // namespace orvane::app
