/*
 * Signs people in through an OpenID Connect provider. `discover` reads the provider's
 * configuration document and builds a client with its three endpoints; `authUrl` then sends a
 * browser off, and `exchange` trades the code it brings back for an ID token, has that verified
 * and reads an Identity from its claims. Google and other providers share this path and differ
 * only in the Dialect, whose function judges the claims. `authUrl` and `exchange` must get the
 * same Challenge, or the verifier and the nonce will not match.
 */
#include "sso/openid.h"

#include <fmt/core.h>

#include "base/crypto.h"
#include "base/text.h"
#include "sso/fetch.h"

namespace orvane::sso {
namespace {

constexpr size_t maxErrorCodeSize = 100;

// The field names are the JSON keys that are looked up, so renaming one changes which claim is
// read.
struct GoogleClaims {
    std::string sub, email, name, picture;
    bool email_verified = false;
};
BOOST_DESCRIBE_STRUCT(GoogleClaims, (), (sub, email, name, picture, email_verified))

struct StandardClaims {
    std::string sub, email, name, preferred_username;
    json::Value email_verified;  ///< Some providers send a text, which proves nothing but is no fault.
};
BOOST_DESCRIBE_STRUCT(StandardClaims, (), (sub, email, name, preferred_username, email_verified))

/// A custom claim such as "Email" must not stand in for the standard one.
constexpr json::Rules claimRules{.exactNames = true};

// Refuses an unverified address instead of passing it on, so `emailVerified` can be a constant
// here.
Result<Identity> readGoogleIdentity(std::string_view text) {
    const auto claims = TRY(json::decode<GoogleClaims>(text, claimRules));
    if (claims.email.empty() || !claims.email_verified) return Error("google account email is not verified");
    return Identity{.subject = claims.sub,
                    .email = claims.email,
                    .emailVerified = true,
                    .name = claims.name,
                    .picture = claims.picture};
}

Result<Identity> readStandardIdentity(std::string_view text) {
    const auto claims = TRY(json::decode<StandardClaims>(text, claimRules));
    // `preferred_username` need not be an address, so it may fill `email` but leaves
    // `emailVerified` false. With only a `preferred_username` of "ann", the email is "ann",
    // unverified, and so is the name.
    const std::string& email = claims.email.empty() ? claims.preferred_username : claims.email;
    if (email.empty()) return Error("oidc token has no email claim");
    return Identity{.subject = claims.sub,
                    .email = email,
                    .emailVerified = !claims.email.empty() && claims.email_verified.boolean() == true,
                    .name = claims.name.empty() ? email : claims.name};
}

// An empty alias is left out, so that it does not become a name the verifier is given to accept.
std::vector<std::string> issuerNames(const OpenIdClient::Dialect& dialect) {
    if (dialect.issuerAlias.empty()) return {dialect.issuer};
    return {dialect.issuer, dialect.issuerAlias};
}

/// The OAuth error code alone: a description may quote what we sent.
std::string errorCodeOf(const outbound::Response& response) {
    // A body that is not JSON counts as null instead of failing, so the caller can still report
    // the HTTP status.
    const json::Value reply = json::parse(response.body).value_or(nullptr);
    return std::string(cutBytes(reply["error"].text(), maxErrorCodeSize));
}

// Tells whether a second try with the credentials elsewhere may help. A 401 with "invalid_client"
// gives true. A 400 with "invalid_grant" gives false, since there the code itself was refused, and
// so does a 500.
bool mayHaveRefusedCredentials(const outbound::Response& response) {
    return (response.status == 400 || response.status == 401) && errorCodeOf(response) != "invalid_grant";
}

}  // namespace

// Members are initialised in the order of their declaration, so `verifier_` must stay below the
// three it reads. It takes them from the members because the parameters have been moved from by
// then.
OpenIdClient::OpenIdClient(Dialect dialect, Registration registration, Endpoints endpoints,
                           const outbound::Client& http, const Clock& clock)
    : dialect_(std::move(dialect)),
      registration_(std::move(registration)),
      endpoints_(std::move(endpoints)),
      http_(http),
      verifier_({issuerNames(dialect_), registration_.clientId, endpoints_.keys}, http, clock) {}

Result<std::shared_ptr<const OpenIdClient>> OpenIdClient::discover(const Context& ctx, Dialect dialect,
                                                                   Registration registration, const Clock& clock) {
    const outbound::Client http;
    const Url url =
        TRY(parseEndpoint(fmt::format("{}/.well-known/openid-configuration", withoutSuffix(dialect.issuer, "/"))));
    const json::Value document = TRY(fetchJson(ctx, http, url));
    // The comparison is exact, down to a trailing slash, though the address above is the same with
    // or without one. It keeps one issuer's document from standing in for another's.
    if (const std::string& issuer = document["issuer"].text(); issuer != dialect.issuer) {
        return Error("the provider gives its issuer as " + quote(issuer));
    }

    const auto endpoint = [&document](std::string_view name) {
        return parseEndpoint(document[name].text()).wrap(name);
    };
    Url authorization = TRY(endpoint("authorization_endpoint"));
    Url token = TRY(endpoint("token_endpoint"));
    Url keys = TRY(endpoint("jwks_uri"));
    return std::shared_ptr<const OpenIdClient>(
        new OpenIdClient(std::move(dialect), std::move(registration),
                         {std::move(authorization), std::move(token), std::move(keys)}, http, clock));
}

std::string OpenIdClient::authUrl(const Challenge& challenge) const {
    // Only the verifier's hash travels through the browser. The verifier itself goes out in
    // `redeem`, so a code seen on the way cannot be redeemed without it. The nonce goes to
    // `verify` in `exchange`, which ties the ID token to this request.
    Query query{{"response_type", "code"},
                {"client_id", registration_.clientId},
                {"redirect_uri", registration_.redirectUrl},
                {"scope", "openid email profile"},
                {"state", challenge.state},
                {"nonce", challenge.nonce},
                {"code_challenge", encodeBase64(sha256(challenge.verifier), Base64::url)},
                {"code_challenge_method", "S256"}};
    if (!dialect_.prompt.empty()) query.add("prompt", dialect_.prompt);
    return withQuery(endpoints_.authorization, query);
}

Result<Identity> OpenIdClient::exchange(const Context& ctx, std::string_view code, const Challenge& challenge) const {
    // One time limit spans both possible posts to the token endpoint and the verification after
    // them.
    const Context limited = ctx.withTimeout(providerLimit);
    const json::Value reply = TRY(redeem(limited, code, challenge).wrap("code exchange"));
    const std::string* token = reply["id_token"].string();
    if (token == nullptr) return Error("no id_token in response");
    return dialect_.readIdentity(TRY(verifier_.verify(limited, *token, challenge.nonce)));
}

Result<json::Value> OpenIdClient::redeem(const Context& ctx, std::string_view code, const Challenge& challenge) const {
    const Query form{{"grant_type", "authorization_code"},
                     {"code", std::string(code)},
                     {"redirect_uri", registration_.redirectUrl},
                     {"code_verifier", challenge.verifier}};
    // Discovery tells which ways a provider has, but not which of them our registration is held to.
    outbound::Response response = TRY(postToTokenEndpoint(ctx, form, Credentials::inHeader));
    // There is at most one more try, and its response stands whatever it is. A request that fails
    // without a response is not repeated.
    if (mayHaveRefusedCredentials(response)) response = TRY(postToTokenEndpoint(ctx, form, Credentials::inForm));
    if (!response.ok()) return Error(fmt::format("HTTP {} {}", response.status, errorCodeOf(response)));
    return json::parse(response.body);
}

Result<outbound::Response> OpenIdClient::postToTokenEndpoint(const Context& ctx, Query form,
                                                             Credentials credentials) const {
    http::Headers headers{{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    if (credentials == Credentials::inHeader) {
        // Escaping comes before joining, because the first colon ends the id: "a:b" with the
        // secret "c" becomes "a%3Ab:c".
        const std::string pair = urlEscape(registration_.clientId) + ':' + urlEscape(registration_.clientSecret);
        headers.add("Authorization", "Basic " + encodeBase64(pair));
    } else {
        form.add("client_id", registration_.clientId);
        form.add("client_secret", registration_.clientSecret);
    }
    const std::string body = form.encode();
    return http_.fetch(
        ctx,
        {.method = "POST", .url = endpoints_.token, .headers = headers, .body = body, .maxBodySize = maxReplySize});
}

Result<std::shared_ptr<const OpenIdClient>> newGoogle(const Context& ctx, Registration registration,
                                                      const Clock& clock) {
    // Google's tokens may name the issuer with or without the scheme, hence the alias. Discovery
    // compares with `issuer` alone.
    OpenIdClient::Dialect dialect{.issuer = "https://accounts.google.com",
                                  .issuerAlias = "accounts.google.com",
                                  .prompt = "select_account",
                                  .readIdentity = readGoogleIdentity};
    return OpenIdClient::discover(ctx, std::move(dialect), std::move(registration), clock).wrap("google discovery");
}

Result<std::shared_ptr<const OpenIdClient>> newOIDC(const Context& ctx, std::string issuer, Registration registration,
                                                    const Clock& clock) {
    OpenIdClient::Dialect dialect{.issuer = std::move(issuer), .readIdentity = readStandardIdentity};
    return OpenIdClient::discover(ctx, std::move(dialect), std::move(registration), clock).wrap("oidc discovery");
}

}  // namespace orvane::sso
