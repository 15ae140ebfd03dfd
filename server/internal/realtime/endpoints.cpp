/*
 * Lets browsers and other processes reach the hub over HTTP. A browser's ticket is checked before
 * the upgrade; from then on its socket feeds messages to the hub and drains the connection's
 * outbox. The publishing route checks a bearer token, decodes a whole batch and replays its items
 * on the hub in order.
 */
#include "realtime/endpoints.h"

#include "base/crypto.h"
#include "http/websocket.h"
#include "realtime/publish_batch.h"

namespace orvane::realtime {
namespace {

// Ties one socket to one connection of the hub: created with it, and taken out of the hub when the
// socket closes.
class Browser final : public http::WebSocketPeer {
public:
    // `conn_` is made through the member `hub_`, as the parameter has been moved from by then;
    // `hub_` must therefore stay declared first.
    Browser(std::shared_ptr<Hub> hub, std::string userId, http::Wake wake)
        : hub_(std::move(hub)), conn_(hub_->add(std::move(userId), std::move(wake))) {}

    void onMessage(std::string_view message) override { hub_->receive(*conn_, message); }
    http::Outgoing next() override { return conn_->outbox.next(); }
    void onClose() override { hub_->remove(*conn_); }

private:
    const std::shared_ptr<Hub> hub_;
    const std::shared_ptr<Conn> conn_;
};

Result<std::vector<PublishItem>> readBatch(http::Request& request) {
    return json::decode<std::vector<PublishItem>>(TRY(request.readBody(maxBatchSize)));
}

// Applies one change for each item, the first found in this order: avatar, rename, revocation,
// event. An item with none of them does nothing.
void apply(Hub& publisher, PublishItem item) {
    if (item.avatar) return publisher.setAvatar(item.avatar->userId, item.avatar->url);
    if (item.rename) return publisher.renameUser(item.rename->userId, item.rename->name);
    if (const auto& revoke = item.revoke) {
        // Without a time of its own, a revocation takes the hub's current one.
        if (revoke->at == 0) return publisher.revoke(revoke->designId, revoke->userId, revoke->via);
        return publisher.revoke(revoke->designId, revoke->userId, revoke->via, revoke->at);
    }
    if (!item.event) return;
    const Event event{item.event->service, item.event->event, std::move(item.event->payload)};
    item.broadcast ? publisher.broadcast(event) : publisher.publish(item.userIds, event);
}

}  // namespace

http::Handler serveWS(std::shared_ptr<Hub> hub) {
    return [hub = std::move(hub)](http::Request& request, http::Response& response) {
        const auto ticket = verifyConnect(hub->secret(), request.query().get("ticket"), hub->clock().now());
        if (!ticket) return response.fail(401, "invalid ticket");
        // The user id comes from the verified ticket, and is copied because the ticket ends with
        // this call.
        http::acceptWebSocket(request, response, {}, [hub, userId = ticket->userId](http::Wake wake) {
            return std::make_unique<Browser>(hub, userId, std::move(wake));
        });
    };
}

http::Handler publishHandler(std::shared_ptr<Hub> hub) {
    // Made once, and before `hub` is moved into the handler.
    std::string expected = "Bearer " + publishToken(hub->secret());
    return [hub = std::move(hub), expected = std::move(expected)](http::Request& request, http::Response& response) {
        // The comparison takes constant time, so its duration does not tell how much of a wrong
        // token matched.
        if (request.method != "POST" || !constantTimeEqual(request.headers.get("Authorization"), expected)) {
            return response.fail(403, "forbidden");
        }
        auto batch = readBatch(request);
        if (!batch) return response.fail(400, "bad batch");
        // Decoding has succeeded for the whole batch here, so a malformed one changes nothing.
        for (PublishItem& item : *batch) apply(*hub, std::move(item));
        response.status = 204;
    };
}

}  // namespace orvane::realtime
