#include "app/core/objects.h"

#include "app/core/routes.h"

namespace orvane::app {

void serveObject(const Server& server, const http::Request& request, http::Response& response, std::string_view key) {
    allowDesktopImages(request, response);
    auto object = server.store.get(request.ctx, key);
    if (object.failedWith(storage::errNotFound)) return response.notFound();
    if (!object) return response.fail(502, "storage error");
    response.headers.set("Cache-Control", "private, max-age=300");
    response.send(200, object->contentType, std::move(object->bytes));
}

}  // namespace orvane::app
