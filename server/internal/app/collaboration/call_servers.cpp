/*
 * Hands a browser the relay servers it may use for a voice call. Access to the design is checked
 * first; then short-lived credentials are fetched from Cloudflare's TURN service, or from the
 * address in the configuration. If relays aren't configured, the user has asked too often or the
 * fetch fails, the answer is an empty list rather than an error. One RelayProvider, made at
 * registration, serves all calls, so its limiter counts across them.
 */
#include "app/collaboration/collaboration.h"
#include "app/designs/access.h"
#include "base/log.h"
#include "base/text.h"

namespace orvane::app {
namespace {

constexpr std::string_view cloudflareApi = "https://rtc.live.cloudflare.com";
constexpr Duration providerLimit = 5s;

struct RelayProvider {
    // Allows 60 requests an hour, counted by user ID.
    auth::RateLimiter limiter{60, 1h};
    outbound::Client client;
};

struct CallServersRequest {
    std::string designId;
};
BOOST_DESCRIBE_STRUCT(CallServersRequest, (), (designId))

struct IceServer {
    std::vector<std::string> urls;
    std::string username, credential;
    static constexpr std::string_view omitEmpty[] = {"username", "credential"};
};
BOOST_DESCRIBE_STRUCT(IceServer, (), (urls, username, credential))

struct CallServers {
    std::vector<IceServer> iceServers;
};
BOOST_DESCRIBE_STRUCT(CallServers, (), (iceServers))

/// Browsers refuse port 53, and wait for it to time out before they go on.
bool isOnDnsPort(const std::string& url) { return url.ends_with(":53") || url.contains(":53?"); }

Result<CallServers> generateIceServers(const Context& ctx, const outbound::Client& client, const config::Config& cfg) {
    // Slashes at the end of a configured address are trimmed, because the path added next starts
    // with one and would otherwise give "//v1".
    const std::string base(cfg.turnApiUrl.empty() ? cloudflareApi : trimEnd(cfg.turnApiUrl, "/"));
    // The key ID is encoded so that a character such as "/" in it can't split the path.
    const auto url =
        Url::parse(base + "/v1/turn/keys/" + percentEncode(cfg.turnKeyId) + "/credentials/generate-ice-servers");
    if (!url || !url->isHttp()) return Error("bad relay address");

    // The ttl is in seconds: 43200 is 12 hours, so credentials outlast a long call. The fetch
    // itself may take 5 seconds at most, as the browser is waiting for the answer.
    const auto answer = client.fetchPrefix(
        ctx.withTimeout(providerLimit),
        {.method = "POST",
         .url = *url,
         .headers = {{"Authorization", "Bearer " + cfg.turnKeyToken}, {"Content-Type", "application/json"}},
         .body = R"({"ttl":43200})",
         .maxBodySize = 1 * MiB});
    if (!answer) return Error("relay service unreachable");
    // Both 200 and 201 count as success. For others the error names the status alone, without the
    // body.
    if (answer->status != 200 && answer->status != 201)
        return Error("relay service answered " + std::to_string(answer->status));
    auto servers = json::decode<CallServers>(answer->body);
    if (!servers) return Error("relay service answer not understood");
    // Drops "turn:host:53?transport=udp" but keeps "turn:host:5349", which has neither ":53" at
    // its end nor ":53?" in it.
    for (IceServer& server : servers->iceServers) std::erase_if(server.urls, isOnDnsPort);
    return servers;
}

/// Without relays most calls still connect, so nothing that goes wrong with them fails the method.
Result<json::Value> getCallServers(Call& call, RelayProvider& provider, const CallServersRequest& request) {
    // The one step that can fail the method: without access to the design there is no answer at
    // all.
    TRY(accessFor(call, request.designId));
    const config::Config& cfg = call.server.cfg;
    // The limiter comes last in the condition, so a server without a key never counts a request.
    if (cfg.turnKeyId.empty() || cfg.turnKeyToken.empty() || !provider.limiter.allow(call.user.id))
        return CallServers();
    const auto servers = generateIceServers(call.ctx, provider.client, cfg);
    if (!servers) log::warn("voice call relay", {{"err", servers.error()}});
    return servers.value_or(CallServers());
}

}  // namespace

void registerCallServers(Server& server) {
    const config::Config& cfg = server.cfg;
    // True when exactly one of the two is set. With both empty, relays are simply not in use and
    // nothing is logged.
    if (cfg.turnKeyId.empty() != cfg.turnKeyToken.empty()) {
        log::warn(cfg.turnKeyId.empty()
                      ? "TURN_KEY_API_TOKEN is set without TURN_KEY_ID, so calls get no relay servers"
                      : "TURN_KEY_ID is set without TURN_KEY_API_TOKEN, so calls get no relay servers");
    }
    handle(server, "Document.getCallServers", std::make_shared<RelayProvider>(), getCallServers);
}

}  // namespace orvane::app
