/*
 * Takes in the thumbnails that editors upload for designs and serves them to signed-in users with
 * access to the design. An upload is decoded, stored under a key fixed by the design's id, and
 * then recorded in the design's row, which is where serving finds the key. Template code shares
 * the address format but serves its pictures through its own route.
 */
#include "app/designs/thumbnails.h"

#include <fmt/core.h>

#include "app/core/objects.h"
#include "app/core/routes.h"
#include "app/core/sessions.h"
#include "app/designs/access.h"
#include "base/encoding.h"

namespace orvane::app {
namespace {

constexpr size_t maxThumbnailBytes = 2 * MiB;

struct ThumbnailRequest {
    std::string designId, thumbnail;
};
BOOST_DESCRIBE_STRUCT(ThumbnailRequest, (), (designId, thumbnail))

Result<json::Value> updateThumbnail(Call& call, const ThumbnailRequest& request) {
    // Editors upload thumbnails unasked, so one that may not be stored is dropped without a word.
    const auto access = accessFor(call, request.designId);
    // An unknown design gives the same empty success as a stored picture, while other errors are
    // returned.
    if (access.failedWith(errNotFound)) return json::Object();
    if (!access) return access.error();
    // The picture is decoded after the role check, so a viewer's upload is dropped unread, but an
    // editor's bad picture is refused.
    if (canEdit(access->role)) TRY(storeThumbnail(call, access->design.id, TRY(decodeThumbnail(request.thumbnail))));
    return json::Object();
}

void handleDesignThumbnail(Server& server, http::Request& request, http::Response& response) {
    allowDesktopImages(request, response);
    const auto signedIn = currentUser(server, request);
    if (!signedIn) return failLookup(response);
    const auto& user = *signedIn;
    if (!user) return response.fail(401, "unauthorized");
    const auto access = accessInfo(server.db(request.ctx), user->id, request.pathValue("id"));
    // A failed lookup, a lack of access and a design without a thumbnail look alike to the client.
    if (!access || !access->design.thumbnailKey) return response.notFound();
    serveObject(server, request, response, *access->design.thumbnailKey);
}

}  // namespace

Result<imaging::Picture> decodeThumbnail(std::string_view dataUrl) {
    return imaging::decodeDataURL(dataUrl, maxThumbnailBytes, {"image/jpeg", "image/png"});
}

Result<> storeThumbnail(const Call& call, const std::string& designId, const imaging::Picture& picture) {
    // One fixed key for each design, so a new picture replaces the last and leaves no old object
    // to remove.
    const std::string key = "designs/" + designId + "/thumbnail";
    // Stored before the row names it, so a first upload that fails leaves the row without a key.
    TRY(call.server.store.put(call.ctx, key, picture.mediaType, picture.bytes));
    TRY(call.db.exec("UPDATE designs SET thumbnail_key = $2 WHERE id = $1", designId, key));
    return {};
}

std::string thumbnailPath(std::string_view collection, std::string_view id, Time updatedAt) {
    // With a time 1.5 seconds after the Unix epoch, a design "a" gets
    // "/api/designs/a/thumbnail?v=1500". The handler ignores `v`, which serves to make the address
    // new.
    return fmt::format("/api/{}/{}/thumbnail?v={}", collection, id, unixMilliseconds(updatedAt));
}

void registerThumbnails(Server& server) {
    handle(server, "Document.updateThumbnail", updateThumbnail);
    route(server, "GET /api/designs/{id}/thumbnail", handleDesignThumbnail);
}

}  // namespace orvane::app
