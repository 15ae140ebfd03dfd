/*
 * Lets a presenter collect questions from an audience. Signed-in presenters start, read, update
 * and end a session through the "Live" methods, while phones join and ask over plain HTTP routes
 * with the session's code. Both sides work on one shared `Audiences`, whose hub holds the
 * sessions, so a code handed out by `start` is known to `handleLiveJoin`.
 */
#include "app/core/rpc.h"
#include "app/presenting/embedded.h"
#include "app/presenting/phone_pages.h"
#include "app/presenting/presenting.h"
#include "base/encoding.h"
#include "live/live_hub.h"

namespace orvane::app {
namespace {

constexpr size_t maxJoinSize = 4 * KiB;
constexpr size_t maxQuestionSize = 8 * KiB;

struct Audiences {
    // Allows 20 requests a minute for a key. The handlers put "join:" or "ask:" before the
    // client's address, so joining doesn't use up the allowance for questions.
    explicit Audiences(const Clock& clock) : hub(clock), limiter(20, 1min, clock) {}

    live::LiveHub hub;
    auth::RateLimiter limiter;
};

struct UpdateRequest : SessionRequest {
    bool allowAnonymous = false;
};
BOOST_DESCRIBE_STRUCT(UpdateRequest, (SessionRequest), (allowAnonymous))

struct JoinBody {
    std::string code, participantId;
};
BOOST_DESCRIBE_STRUCT(JoinBody, (), (code, participantId))

struct QuestionBody : JoinBody {
    std::string name, text;
};
BOOST_DESCRIBE_STRUCT(QuestionBody, (JoinBody), (name, text))

Result<json::Value> start(Call& call, Audiences& audiences, const StartRequest& request) {
    // `keys.id` is what the presenter's later calls name the session by; `keys.secret` is the code
    // that the audience types in.
    const auto keys = TRY(audiences.hub.start(call.user.id, request.title));
    return json::Object{{"sessionId", keys.id},
                        {"code", keys.secret},
                        {"joinUrl", call.server.cfg.liveUrl + "/live"},
                        {"allowAnonymous", true}};
}

Result<json::Value> state(Call& call, Audiences& audiences, const SessionRequest& request) {
    // The user's id goes along with the session's, here and in `update` and `end`, so that the hub
    // can tell whose session is meant.
    return audiences.hub.state(call.user.id, request.sessionId);
}

Result<json::Value> update(Call& call, Audiences& audiences, const UpdateRequest& request) {
    return audiences.hub.update(call.user.id, request.sessionId, request.allowAnonymous);
}

Result<json::Value> end(Call& call, Audiences& audiences, const SessionRequest& request) {
    audiences.hub.end(call.user.id, request.sessionId);
    // The reply is an empty object, with nothing about whether a session was ended.
    return json::Object();
}

Result<> handleLiveJoin(Server& /*server*/, Audiences& audiences, http::Request& request, http::Response& response) {
    // The limit is checked before the body is read, so malformed requests and wrong codes count
    // too. This slows down the guessing of codes.
    if (!audiences.limiter.allow("join:" + request.clientIP)) {
        return Error::refusal("RATE_LIMITED", "Too many attempts. Wait a minute and try again.", 429);
    }
    const auto body = TRY(readPhoneRequest<JoinBody>(request, maxJoinSize, &JoinBody::participantId));
    const auto joined = TRY(audiences.hub.join(body.code, body.participantId));
    writeJSON(response, 200, {{"ok", true}, {"title", joined.title}, {"allowAnonymous", joined.allowAnonymous}});
    return {};
}

Result<> handleLiveQuestion(Server& /*server*/, Audiences& audiences, http::Request& request,
                            http::Response& response) {
    if (!audiences.limiter.allow("ask:" + request.clientIP)) {
        return Error::refusal("RATE_LIMITED", "You're sending questions too quickly. Wait a minute and try again.",
                              429);
    }
    // `participantId` is inherited, so the pointer's class is `JoinBody` while the body is a
    // `QuestionBody`; `readPhoneRequest` has a separate parameter for each.
    const auto body = TRY(readPhoneRequest<QuestionBody>(request, maxQuestionSize, &QuestionBody::participantId));
    const auto question = TRY(audiences.hub.ask(body.code, body.participantId, body.name, body.text));
    writeJSON(response, 200, {{"ok", true}, {"question", question}});
    return {};
}

}  // namespace

void registerLive(Server& server) {
    using namespace presenting::embedded;
    // The handlers share ownership, which keeps the hub alive as long as a route refers to it. A
    // second instance would not know the sessions of this one.
    const auto audiences = std::make_shared<Audiences>(server.clock);
    handle(server, "Live.start", audiences, start);
    handle(server, "Live.state", audiences, state);
    handle(server, "Live.update", audiences, update);
    handle(server, "Live.end", audiences, end);
    mountPhonePage(server, "/live", {livepage_index_html, livepage_app_js, livepage_app_css});
    route(server, "POST /api/live/join", audiences, handleLiveJoin);
    route(server, "POST /api/live/questions", audiences, handleLiveQuestion);
}

}  // namespace orvane::app
