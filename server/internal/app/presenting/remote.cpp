/*
 * Lets a phone act as the remote control of a presentation. The presenter's side starts a session,
 * shows its QR code and reports the current slide through `sync`; the phone polls for the state
 * and sends commands with the token from the link. Both sides meet in the hub of one shared
 * `Remotes`, which `registerRemote` creates and passes to the methods and routes.
 */
#include "app/core/rpc.h"
#include "app/presenting/embedded.h"
#include "app/presenting/phone_pages.h"
#include "app/presenting/presenting.h"
#include "base/encoding.h"
#include "live/qr_code.h"
#include "live/remote_hub.h"

namespace orvane::app {
namespace {

constexpr size_t maxBodySize = 2 * KiB;

struct Remotes {
    // 240 requests a minute is 4 a second for a key, enough for a phone that polls steadily. Polls
    // and commands have separate keys, so polling can't block a tap.
    explicit Remotes(const Clock& clock) : hub(clock), limiter(240, 1min, clock) {}

    live::RemoteHub hub;
    auth::RateLimiter limiter;
};

// The slide's members stand beside `sessionId` in the JSON, not in an object of their own.
struct SyncRequest : SessionRequest, live::Slide {};
BOOST_DESCRIBE_STRUCT(SyncRequest, (SessionRequest, live::Slide), ())

struct PollBody {
    std::string token, deviceId;
};
BOOST_DESCRIBE_STRUCT(PollBody, (), (token, deviceId))

struct PollReply : live::RemoteState {
    bool ok = true;
};
BOOST_DESCRIBE_STRUCT(PollReply, (live::RemoteState), (ok))

struct CommandBody : PollBody {
    std::string kind, effect;
};
BOOST_DESCRIBE_STRUCT(CommandBody, (PollBody), (kind, effect))

Result<json::Value> start(Call& call, Remotes& remotes, const StartRequest& request) {
    const auto [keys, expiresAt] = TRY(remotes.hub.start(call.user.id, request.title));
    // In the fragment, the token stays out of the logs of every server and proxy.
    const std::string url = call.server.cfg.liveUrl + "/remote#" + keys.secret;
    // The picture is made after the session, as it needs the token. If that fails, the session is
    // stopped again, since the caller would get no id to stop it with.
    const auto picture = live::qrSVG(url);
    if (!picture) {
        remotes.hub.stop(call.user.id, keys.id);
        return picture.error();
    }
    return json::Object{{"sessionId", keys.id}, {"url", url}, {"expiresAt", expiresAt}, {"qrSvg", *picture}};
}

Result<json::Value> sync(Call& call, Remotes& remotes, const SyncRequest& request) {
    // `request` is passed twice over: for its session id, and as the `live::Slide` that it derives
    // from.
    return remotes.hub.sync(call.user.id, request.sessionId, request);
}

Result<json::Value> stop(Call& call, Remotes& remotes, const SessionRequest& request) {
    remotes.hub.stop(call.user.id, request.sessionId);
    return json::Object();
}

Result<> handleRemoteState(Server& /*server*/, Remotes& remotes, http::Request& request, http::Response& response) {
    if (!remotes.limiter.allow("state:" + request.clientIP)) {
        return Error::refusal("RATE_LIMITED", "Too many requests. Wait a moment.", 429);
    }
    const auto body = TRY(readPhoneRequest<PollBody>(request, maxBodySize, &PollBody::deviceId));
    // The braces fill the base with the hub's state, and `ok` keeps its default of true. A failed
    // poll returns at `TRY` and builds no reply.
    const PollReply reply{TRY(remotes.hub.poll(body.token, body.deviceId))};
    writeJSON(response, 200, reply);
    return {};
}

Result<> handleRemoteCommand(Server& /*server*/, Remotes& remotes, http::Request& request, http::Response& response) {
    if (!remotes.limiter.allow("command:" + request.clientIP)) {
        return Error::refusal("RATE_LIMITED", "Too many taps. Wait a moment.", 429);
    }
    const auto body = TRY(readPhoneRequest<CommandBody>(request, maxBodySize, &CommandBody::deviceId));
    // Kind and effect are checked together before the hub sees them, and a bad pair gets the same
    // refusal as a malformed body.
    if (!live::isRemoteCommand(body.kind, body.effect)) return errInvalidPhoneRequest;
    // The hub answers with a page number, which goes back to the phone in the reply.
    const int64_t page = TRY(remotes.hub.command(body.token, body.deviceId, body.kind, body.effect));
    writeJSON(response, 200, {{"ok", true}, {"page", page}});
    return {};
}

}  // namespace

void registerRemote(Server& server) {
    using namespace presenting::embedded;
    const auto remotes = std::make_shared<Remotes>(server.clock);
    handle(server, "Remote.start", remotes, start);
    handle(server, "Remote.sync", remotes, sync);
    handle(server, "Remote.stop", remotes, stop);
    mountPhonePage(server, "/remote", {livepage_remote_html, livepage_remote_js, livepage_remote_css});
    route(server, "POST /api/remote/state", remotes, handleRemoteState);
    route(server, "POST /api/remote/command", remotes, handleRemoteCommand);
}

}  // namespace orvane::app
