/*
 * Connects the server to live updates and issues the signed tickets that clients present for them.
 * Setup picks one of three arrangements: a hub inside this process, a separate service that gets
 * events through Remote and sockets through forwarding, or, when the address is unusable, a route
 * that answers 503. Tickets are signed with the same realtimeSecret from which Remote makes its
 * token, so a separate service has to share that secret. Setup must come before anything
 * publishes, as it is what sets the publisher.
 */
#include "app/collaboration/collaboration.h"
#include "app/collaboration/remote.h"
#include "app/core/routes.h"
#include "app/core/sessions.h"
#include "app/designs/access.h"
#include "base/log.h"
#include "base/text.h"
#include "realtime/endpoints.h"

namespace orvane::app {
namespace {

constexpr size_t maxNameLength = 80;

struct JoinRequest {
    std::string designId;
};
BOOST_DESCRIBE_STRUCT(JoinRequest, (), (designId))

struct NameRequest {
    SentText name;
};
BOOST_DESCRIBE_STRUCT(NameRequest, (), (name))

Url below(Url service, std::string_view path) {
    // Works on its own copy and extends the path, so a service at "/rt" gets its sockets at
    // "/rt/ws".
    service.rawPath += path;
    return service;
}

void useRealtimeService(Server& server, const Url& service) {
    auto remote =
        std::make_shared<Remote>(below(service, "/internal/publish"), server.cfg.realtimeSecret, server.clock);
    // The task holds a shared pointer of its own, so the Remote lives for as long as its sender
    // runs.
    server.scheduler.spawn([remote](const Context& ctx) { remote->run(ctx); });
    server.rt = remote;
    server.routes.add("GET /ws", [address = below(service, "/ws")](http::Request& request, http::Response& response) {
        // Copied for each request, because the captured address is shared by all of them and only
        // the query differs.
        Url target = address;
        target.rawQuery = request.rawQuery();
        http::forwardWebSocket(request, response, std::move(target));
    });
}

Result<> handleRealtimeTicket(Server& server, http::Request& request, http::Response& response) {
    // Names the user of the session and when the ticket expires; nothing in it is taken from the
    // request's own fields.
    const realtime::ConnectTicket ticket{TRY(requireUser(server, request)).id,
                                         unixSeconds(server.clock.now() + realtime::connectTicketLifetime)};
    writeJSON(
        response, 200,
        {{"ok", true}, {"url", server.cfg.realtimePublicUrl}, {"ticket", sign(server.cfg.realtimeSecret, ticket)}});
    return {};
}

Result<json::Value> joinRoom(Call& call, const JoinRequest& request) {
    // Access is settled before anything is signed, so a ticket exists only for a design that this
    // user can open.
    const Access access = TRY(accessFor(call, request.designId));
    // The identity comes from the session and the design ID from the access check. The name is the
    // one at the time of signing; a later change reaches the hub through renameUser.
    const realtime::RoomTicket ticket{.userId = call.user.id,
                                      .designId = access.design.id,
                                      .via = std::string(nameOf(access.via)),
                                      .name = call.user.name,
                                      .email = call.user.email,
                                      .avatarUrl = call.user.avatarUrl,
                                      .exp = unixSeconds(call.server.clock.now() + realtime::roomTicketLifetime)};
    // The ttl is the same lifetime that went into exp, given as a length so that the client
    // needn't compare clocks.
    return json::Object{{"ticket", sign(call.server.cfg.realtimeSecret, ticket)},
                        {"ttl", realtime::roomTicketLifetime.count()}};
}

Result<json::Value> updateName(Call& call, const NameRequest& request) {
    User user = call.user;
    // The message below repeats maxNameLength as a plain 80, so the two have to change together.
    const auto name = givenName(request.name, maxNameLength);
    if (!name) return errInvalid("Enter your name (up to 80 characters).");
    user.name = *name;
    // Stored first: if the update fails, TRY leaves before others are told of a name that was
    // never saved.
    TRY(call.db.exec("UPDATE users SET name = $1 WHERE id = $2", user.name, user.id));
    call.server.rt->renameUser(user.id, user.name);
    // Sends back the copy with the new name, since call.user still has the old one.
    return json::Object{{"user", user}};
}

}  // namespace

void setupRealtime(Server& server) {
    if (server.cfg.realtimeUrl.empty()) {
        // Here rt and rtHub are the same hub, so what is published goes straight to the sockets
        // that serveWS accepts.
        server.rtHub = realtime::Hub::start(server.cfg.realtimeSecret, server.scheduler);
        server.rt = server.rtHub;
        server.routes.add("GET /ws", realtime::serveWS(server.rtHub));
    } else if (const auto service = Url::parse(server.cfg.realtimeUrl);
               service && service->isHttp() && service->hasDialablePort()) {
        // Reached only with an http or https address whose port can be dialled. rtHub isn't set on
        // this path, since the hub runs elsewhere.
        useRealtimeService(server, *service);
    } else {
        log::error("REALTIME_URL is not a URL; realtime is off",
                   {{"err", "expected an http or https address with a host, and a port from 1 to 65535 or none"}});
        // The route is added all the same, so that clients learn that realtime is off instead of
        // finding no such path.
        server.routes.add("GET /ws",
                          [](http::Request&, http::Response& response) { response.fail(503, "realtime is off"); });
    }
}

void registerRealtime(Server& server) {
    route(server, "GET /api/realtime/ticket", handleRealtimeTicket);
    handle(server, "Realtime.join", joinRoom);
    handle(server, "Auth.updateName", updateName);
}

}  // namespace orvane::app
