/*
 * Builds the provider's sign-in address, trades the code it sends back for tokens, and renews
 * those tokens later. The caller must give exchangeCode() the same verifier it gave
 * authorizeUrl(), because the provider checks it against the hash in that address. Ordinary grants
 * go through tokens() to the manifest's token address, and Instagram's follow-up calls through
 * instagramToken() to a fixed host; both use send(), which sorts lasting refusals from passing
 * failures.
 */
#include "apps/oauth_client.h"

#include <fmt/core.h>

#include "apps/fetcher.h"
#include "base/crypto.h"
#include "base/text.h"

namespace orvane::apps {
namespace {

constexpr size_t maxAnswerSize = 64 * KiB;
// expiryIn() cuts a lifetime to this before adding it to the clock, so a huge expires_in cannot
// overflow the sum.
constexpr std::chrono::seconds longestLifetime = std::chrono::years(100);

struct Grant {
    std::string access_token;
};
BOOST_DESCRIBE_STRUCT(Grant, (), (access_token))

struct TokenAnswer {
    std::string access_token;
    std::string refresh_token;
    // Stays 0 when the provider names no lifetime, and expiryIn() turns that into no expiry.
    int64_t expires_in = 0;
    std::vector<Grant> data;
};
BOOST_DESCRIBE_STRUCT(TokenAnswer, (), (access_token, refresh_token, expires_in, data))

/// Providers are loose with types, so a field that does not fit is skipped and the others are still taken.
TokenAnswer readTokenAnswer(std::string_view body) {
    TokenAnswer answer;
    if (!json::isValid(body)) return answer;
    const bool allFit = json::decodeInto(body, answer).has_value();
    // A token may come wrapped in a list: {"data":[{"access_token":"x"}]} gives "x" here. One at
    // the top level wins, and the list is ignored when any field failed to decode.
    if (allFit && answer.access_token.empty() && !answer.data.empty())
        answer.access_token = answer.data[0].access_token;
    return answer;
}

// Success also proves that the manifest has oauth, so callers may dereference it afterwards
// without a check of their own.
Result<std::string> credential(const App& app, std::string_view name) {
    const auto secret = app.secrets.find(name);
    if (!app.manifest.oauth || secret == app.secrets.end()) return errSecretMissing;
    return secret->second;
}

bool isInstagram(const App& app) { return app.manifest.oauth && app.manifest.oauth->style == "instagram"; }

/// A time-out or a rate limit says nothing about the token, and must not cost the person their account.
bool isRefusal(int status) { return status / 100 == 4 && status != 408 && status != 429; }

}  // namespace

Result<std::string> OAuthClient::authorizeUrl(const App& app, std::string_view state, std::string_view verifier) const {
    std::string clientId = TRY(credential(app, clientIdSecret));
    const OAuth& oauth = *app.manifest.oauth;
    Url url = TRY(Url::parse(oauth.authorizeUrl));
    Query query = Query::parse(url.rawQuery);
    // The manifest's params go in before the fixed ones, so a param named "state" or
    // "redirect_uri" cannot replace the value set below.
    for (const auto& [name, value] : oauth.params) query.set(name, value);
    query.set("client_id", std::move(clientId));
    query.set("redirect_uri", redirect_);
    query.set("response_type", "code");
    query.set("state", std::string(state));
    query.set("code_challenge", encodeBase64(sha256(verifier), Base64::url));
    query.set("code_challenge_method", "S256");
    // Scopes "a" and "b" become "a,b" for Instagram and "a b" for others. Without scopes nothing
    // is set here, and a "scope" from params stays.
    if (!oauth.scopes.empty()) query.set("scope", join(oauth.scopes, isInstagram(app) ? "," : " "));
    url.rawQuery = query.encode();
    return url.text();
}

Result<Tokens> OAuthClient::exchangeCode(const Context& ctx, const App& app, std::string code,
                                         std::string verifier) const {
    const Query form{{"grant_type", "authorization_code"},
                     {"code", std::move(code)},
                     {"code_verifier", std::move(verifier)},
                     {"redirect_uri", redirect_}};
    Tokens granted = TRY(tokens(ctx, app, form));
    if (!isInstagram(app)) return granted;
    // That token lasts an hour; it is traded for a long-lived one.
    const std::string secret = TRY(credential(app, clientSecretSecret));
    return instagramToken(
        ctx, "/access_token",
        {{"grant_type", "ig_exchange_token"}, {"client_secret", secret}, {"access_token", granted.access}});
}

Result<Tokens> OAuthClient::refresh(const Context& ctx, const App& app, const std::string& refreshToken) const {
    if (isInstagram(app)) {
        return instagramToken(ctx, "/refresh_access_token",
                              {{"grant_type", "ig_refresh_token"}, {"access_token", refreshToken}});
    }
    const Query form{{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}};
    Tokens granted = TRY(tokens(ctx, app, form));
    // A provider may leave out the refresh token when the old one stays valid; without this line
    // the next renewal would have nothing to send.
    if (granted.refresh.empty()) granted.refresh = refreshToken;
    return granted;
}

Result<Tokens> OAuthClient::tokens(const Context& ctx, const App& app, Query form) const {
    const std::string clientId = TRY(credential(app, clientIdSecret));
    const std::string clientSecret = TRY(credential(app, clientSecretSecret));
    const OAuth& oauth = *app.manifest.oauth;
    const bool asJson = oauth.tokenFormat == "json";

    outbound::Request request{.method = "POST", .url = TRY(Url::parse(oauth.tokenUrl))};
    request.headers.set("Content-Type", asJson ? "application/json" : "application/x-www-form-urlencoded");
    request.headers.set("Accept", "application/json");
    if (oauth.clientAuth == "basic") {
        request.headers.set("Authorization", "Basic " + encodeBase64(clientId + ':' + clientSecret));
    } else {
        // Any clientAuth but "basic" lands here. The credentials must join the form before the
        // body is encoded from it.
        form.set("client_id", clientId);
        form.set("client_secret", clientSecret);
    }
    const std::string body = asJson ? json::encode(TextMap(form.pairs().begin(), form.pairs().end())) : form.encode();
    request.body = body;

    const outbound::Response response = TRY(send(ctx, std::move(request)));
    const TokenAnswer answer = readTokenAnswer(response.body);
    if (response.status != 200 || answer.access_token.empty()) {
        return Error(fmt::format("token endpoint answered {}", response.status));
    }
    return Tokens{answer.access_token, answer.refresh_token, expiryIn(answer.expires_in)};
}

// The token comes back as both access and refresh, which is why refresh() sends its refreshToken
// as access_token. An expires_in of 5184000 sets the expiry 2592000 seconds ahead; 3 gives 3 - 1 =
// 2, so a positive lifetime never shrinks to zero.
Result<Tokens> OAuthClient::instagramToken(const Context& ctx, std::string path, const Query& query) const {
    const Url url{
        .scheme = "https", .hostname = "graph.instagram.com", .rawPath = std::move(path), .rawQuery = query.encode()};
    const outbound::Response response = TRY(send(ctx, {.url = url}));
    const auto answer = json::decode<TokenAnswer>(response.body);
    if (response.status != 200 || !answer || answer->access_token.empty()) {
        return Error(fmt::format("instagram token address answered {}", response.status));
    }
    // The token renews itself, but only while it is valid, so it is renewed when half its life is over.
    return Tokens{answer->access_token, answer->access_token, expiryIn(answer->expires_in - answer->expires_in / 2)};
}

Result<outbound::Response> OAuthClient::send(const Context& ctx, outbound::Request request) const {
    request.headers.set("User-Agent", userAgent);
    request.maxBodySize = maxAnswerSize;
    outbound::Response response = TRY(client_.fetchPrefix(ctx.withTimeout(exchangeLimit), std::move(request)));
    // A 400 or 401 stops here as errProviderRefused. A 408, 429 or 503 is passed on and becomes a
    // plain error in the calling method, which keeps the two cases apart.
    if (isRefusal(response.status)) return errProviderRefused;
    return response;
}

std::optional<Time> OAuthClient::expiryIn(int64_t seconds) const {
    if (seconds <= 0) return std::nullopt;
    return after(clock_.now(), std::min(std::chrono::seconds(seconds), longestLifetime));
}

}  // namespace orvane::apps
