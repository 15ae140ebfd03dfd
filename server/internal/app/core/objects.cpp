/*
 * Serves pictures out of the object store and settles their media type, from the type recorded
 * with them or from their bytes.
 */
#include "app/core/objects.h"

#include "app/core/routes.h"
#include "imaging/picture.h"

namespace orvane::app {

std::string_view pictureType(const storage::Object& object) {
    const std::string_view stored = object.contentType;
    if (!stored.empty() && stored != "binary/octet-stream" && stored != "application/octet-stream") return stored;
    return imaging::detectMediaType(object.bytes);
}

void serveObject(const Server& server, const http::Request& request, http::Response& response, std::string_view key) {
    allowDesktopImages(request, response);
    auto object = server.store.get(request.ctx, key);
    if (object.failedWith(storage::errNotFound)) return response.notFound();
    if (!object) return response.fail(502, "storage error");
    response.headers.set("Cache-Control", "private, max-age=300");
    // The type may be a view into the object, so it is copied before the bytes are moved out.
    const std::string type(pictureType(*object));
    response.send(200, type, std::move(object->bytes));
}

}  // namespace orvane::app
