#include <fmt/core.h>

#include "app/apps/handlers.h"
#include "app/core/cleanup.h"
#include "app/core/routes.h"
#include "auth/token.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"

namespace orvane::app {
namespace {

constexpr size_t maxPictureSize = 8 * MiB;
constexpr size_t maxVideoSize = 45 * MiB;
constexpr Duration shareLifetime = 1h;

struct ShareImageRequest {
    std::string appId, data;
};
BOOST_DESCRIBE_STRUCT(ShareImageRequest, (), (appId, data))

struct SendVideoRequest {
    std::string appId, url;
    json::Slice metadata;
    std::string contentType, data;
};
BOOST_DESCRIBE_STRUCT(SendVideoRequest, (), (appId, url, metadata, contentType, data))

bool permits(const apps::App& app, std::string_view permission) {
    return std::ranges::count(app.manifest.permissions, permission) > 0;
}

Result<> removeExpiredShares(const Server& server) {
    // Once the rows are gone nothing else knows of the objects, so this goes on when the client leaves.
    const Context ctx = Context::detached(30s);
    const auto keys = TRY(server.db(ctx).all<std::string>(
        "DELETE FROM app_shared_images WHERE expires_at < now() RETURNING storage_key"));
    return server.store.remove(ctx, keys);
}

/// Gives the token of the picture's address. Row and object know only its digest.
Result<std::string> storeShare(const Call& call, std::string_view appId, std::string_view picture) {
    std::string token = auth::newToken();
    const std::string digest = auth::hashToken(token);
    const std::string key = "app-shared/" + encodeHex(digest) + ".jpg";
    TRY(call.server.store.put(call.ctx, key, "image/jpeg", picture));
    const auto inserted = call.db.exec(
        "INSERT INTO app_shared_images(token_hash, storage_key, user_id, app_id, expires_at) "
        "VALUES ($1, $2, $3, $4, now() + $5::interval)",
        db::Bytes{digest}, key, call.user.id, appId, shareLifetime);
    if (inserted) return token;
    discardUnlessWritten(call.server, inserted.error(), {key});
    return inserted.error();
}

Result<json::Value> shareImage(Call& call, AppRuntime& runtime, const ShareImageRequest& request) {
    TRY(requireVerified(call.user));
    const auto app = TRY(activeApp(call.db, runtime, call.user, request.appId));
    if (!app) return appNotInstalled();
    if (!permits(*app, "design:shareImages")) return errorResult("NOT_ALLOWED", "This app can't share pictures.");
    const auto picture = decodeBase64(request.data);
    if (!picture || !picture->starts_with("\xFF\xD8\xFF")) return errInvalid("A shared picture must be a JPEG.");
    if (picture->size() > maxPictureSize) return errorResult("TOO_LARGE", "That picture is too large to share.");
    if (!runtime.shares.allow(call.user.id + ':' + request.appId)) {
        return errorResult("RATE_LIMITED", "This app has shared too many pictures. Try again in a little while.");
    }

    if (const auto removed = removeExpiredShares(call.server); !removed)
        log::warn("app shares", {{"err", removed.error()}});
    const std::string token = TRY(storeShare(call, request.appId, *picture));
    return resultOf({{"url", fmt::format("{}/api/apps/shared/{}.jpg", call.server.cfg.publicUrl, token)}});
}

void handleAppSharedImage(Server& server, http::Request& request, http::Response& response) {
    const std::string_view file = request.pathValue("file");
    if (!file.ends_with(".jpg")) return response.notFound();
    const auto key =
        server.db(request.ctx)
            .one<std::string>("SELECT storage_key FROM app_shared_images WHERE token_hash = $1 AND expires_at > now()",
                              db::Bytes{auth::hashToken(withoutSuffix(file, ".jpg"))});
    if (!key) return response.notFound();
    auto picture = server.store.get(request.ctx, *key);
    if (!picture) {
        if (!picture.failedWith(storage::errNotFound)) log::error("app shares", {{"err", picture.error()}});
        return response.notFound();
    }
    response.headers.set("Cache-Control", "no-store");
    response.send(200, "image/jpeg", std::move(picture->bytes));
}

/// Takes the video and wraps it in place, so that it is held once while it is being sent.
std::string multipartRelated(std::string_view boundary, const SendVideoRequest& request, std::string video) {
    const std::string opening = fmt::format(
        "--{0}\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{1}\r\n--{0}\r\nContent-Type: {2}\r\n\r\n",
        boundary, request.metadata.text, request.contentType);
    const std::string closing = fmt::format("\r\n--{}--\r\n", boundary);
    video.reserve(opening.size() + video.size() + closing.size());
    video.insert(0, opening);
    video.append(closing);
    return video;
}

Result<json::Value> sendVideo(Call& call, AppRuntime& runtime, const SendVideoRequest& request) {
    TRY(requireVerified(call.user));
    const auto app = TRY(activeApp(call.db, runtime, call.user, request.appId));
    if (!app) return appNotInstalled();
    if (!permits(*app, "design:sendVideo")) return errorResult("NOT_ALLOWED", "This app can't send videos.");
    if (request.contentType != "video/mp4" && request.contentType != "video/webm") {
        return errInvalid("A video must be an MP4 or WebM.");
    }
    const std::string_view metadata = request.metadata.text;
    if (request.url.size() > maxAppUrlSize || metadata.size() > maxAppDataSize || metadata.empty() ||
        metadata == "null") {
        return errAppRequestTooLarge();
    }
    auto video = decodeBase64(request.data);
    if (!video || video->empty()) return errInvalid("That video can't be read.");
    if (video->size() > maxVideoSize) return errorResult("TOO_LARGE", "That video is too long. Choose fewer pages.");
    if (!runtime.shares.allow(call.user.id + ':' + request.appId)) {
        return errorResult("RATE_LIMITED", "This app has sent too much. Try again in a little while.");
    }

    const std::string boundary = encodeHex(randomBytes(16));
    const std::string body = multipartRelated(boundary, request, *std::move(video));
    return appRequest(call, runtime, *app,
                      {.url = request.url,
                       .method = "POST",
                       .headers = {{"Content-Type", "multipart/related; boundary=" + boundary}},
                       .body = body,
                       .limit = apps::slowExchangeLimit});
}

}  // namespace

void registerAppShares(Server& server, const std::shared_ptr<AppRuntime>& runtime) {
    handle(server, "Apps.shareImage", runtime, shareImage);
    handle(server, "Apps.sendVideo", runtime, sendVideo);
    route(server, "GET /api/apps/shared/{file}", handleAppSharedImage);
}

}  // namespace orvane::app
