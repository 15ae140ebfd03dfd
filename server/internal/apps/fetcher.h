#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "apps/catalog.h"
#include "auth/rate_limiter.h"
#include "outbound/client.h"

namespace orvane::apps {

inline constexpr ErrorKind errHostLimitReached{"host limit reached"};
inline constexpr ErrorKind errAccountNotConnected{"account not connected"};
inline constexpr ErrorKind errResponseTypeNotAllowed{"response type not allowed"};

inline constexpr std::string_view userAgent = "PictaloomApps/1";
inline constexpr Duration exchangeLimit = 30s;
inline constexpr Duration slowExchangeLimit = 110s;

/// What an app asks for. The views outlive the call.
struct Request {
    std::string_view url;
    std::string_view method;  ///< GET (or empty) or POST, in any case.
    TextMap headers;          ///< Only "Accept" and "Content-Type" are passed on.
    std::string_view body;
    std::string_view person;
    std::string account;  ///< The person's access token; empty without one.
    Duration limit = exchangeLimit;
};

/// What the app receives: a picture as `dataUrl`, anything else as `text`.
struct Response {
    int status = 0;
    std::string contentType;
    std::string text;
    std::string dataUrl;
};

/// Makes the requests of apps, which have no network of their own: over https, to the hosts of their
/// manifests, with secrets added on the way out and hidden on the way back. Safe from any thread.
class Fetcher {
public:
    Fetcher(outbound::Client client, const Clock& clock) : client_(std::move(client)), clock_(clock) {}

    /// Any status is an answer. Fails with the errors above, `errHostNotInManifest`, `errSecretMissing`,
    /// `outbound::errResponseTooLarge` or a failure of the transport; none of them holds a secret.
    Result<Response> fetch(const Context& ctx, const App& app, const Request& request);

private:
    struct Cached {
        Response response;
        Instant expires;
    };

    Result<> spendAllowance(const App& app, const NetworkRule& rule, std::string_view person);
    std::optional<Response> fromCache(const std::string& key);
    void toCache(const std::string& key, const Response& response, const NetworkRule& rule);

    const outbound::Client client_;
    const Clock& clock_;
    std::mutex mutex_;
    std::map<std::pair<std::string, int64_t>, auth::RateLimiter> limiters_;  ///< By host and figure; never erased.
    std::unordered_map<std::string, Cached> cache_;
};

/// `text` with "[hidden]" in place of each of `secrets`, as it stands or escaped for a query. Secrets that
/// overlap are hidden together, so a short one leaves nothing of a longer one showing.
std::string hideSecrets(std::string_view text, const Names& secrets);

}  // namespace orvane::apps
