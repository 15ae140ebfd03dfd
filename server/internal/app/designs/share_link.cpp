/*
 * Sends the holder of a share link on to the design, once signed in and once the opening is
 * recorded.
 */
#include "app/designs/share_link.h"

#include "app/core/routes.h"
#include "app/core/sessions.h"
#include "app/designs/access.h"

namespace orvane::app {
namespace {

void handleShareLink(Server& server, http::Request& request, http::Response& response) {
    const auto signedIn = currentUser(server, request);
    if (!signedIn) return failLookup(response);
    const auto& user = *signedIn;
    if (!user) return redirectToLogin(request, response);
    const db::Session db = server.db(request.ctx);
    const auto designId = db.one<std::string>(
        "SELECT id FROM designs WHERE link_token = $1 AND link_role <> 'none' AND deleted_at IS NULL",
        request.pathValue("token"));
    // An unknown token, a link whose role is 'none' and a deleted design all end here with the
    // same answer, so the visitor cannot tell which it was.
    if (!designId) return response.redirect(303, "/?error=link_invalid");
    if (!recordOpen(db, *designId, user->id, Opened::byLink)) return response.fail(500, "internal error");
    response.redirect(303, "/design/" + *designId);
}

}  // namespace

void registerShareLink(Server& server) { route(server, "GET /d/{token}", handleShareLink); }

}  // namespace orvane::app
