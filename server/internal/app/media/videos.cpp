/*
 * Stores people's videos in an object store, sent in parts over several calls, and serves them
 * publicly. The `videos` row is the state those calls share: beginVideo opens an upload in the
 * store and inserts the row, putPart looks it up for each part, and completeVideo joins the parts
 * and sets `ready`. Until then only the upload calls find the row, and afterwards only listing,
 * serving and removal concern it. An unfinished row ends in abortVideo, or in dropStaleUploads
 * when its owner begins another video a day or more later.
 */
#include <fmt/core.h>

#include "app/core/cleanup.h"
#include "app/core/routes.h"
#include "app/core/rpc.h"
#include "app/media/account_lock.h"
#include "app/media/media.h"
#include "base/text.h"
#include "base/uuid.h"
#include "video/signature.h"

namespace orvane::app {
namespace {

constexpr int64_t maxVideoSize = 200 * MiB;
constexpr int64_t spacePerOwner = 2048 * MiB;
// Clients learn this from beginVideo, and putPart derives the size of each part from it. An upload
// begun under another value would no longer match what putPart expects.
constexpr int64_t partSize = 8 * MiB;
constexpr size_t startsPerHour = 20;
constexpr size_t maxNameLength = 200;
/// For a step that must follow one already taken, even when the client has left.
constexpr Duration followUpLimit = 30s;

// Also the answer for a malformed id, another person's video and an upload that is already
// complete, so a caller can't tell these apart.
constexpr ErrorKind errVideoNotFound{"This video was removed.", "NOT_FOUND"};
constexpr ErrorKind errNoSpace{"You've used your 2 GB of video space. Remove a video first.", "QUOTA"};

/// Empty for a type that is not accepted.
std::string_view extensionOf(std::string_view mime) {
    // The whole type must match: "video/mp4" gives "mp4", while a type with parameters after it
    // gives nothing.
    return mime == "video/mp4" || mime == "video/webm" ? withoutPrefix(mime, "video/") : "";
}

// The path has to fit the route in registerVideos, and the extension has to be the one that
// serveVideo compares with the row's type.
std::string videoURL(const Server& server, std::string_view id, std::string_view mime) {
    return fmt::format("{}/media/videos/{}.{}", server.cfg.publicUrl, id, extensionOf(mime));
}

struct Upload {
    std::string id, key, uploadId, mime;
    int64_t size;
};
// Rows are read by position, since the columns in uploadOf have other names than these members.
// Keep this order and that SELECT in step.
BOOST_DESCRIBE_STRUCT(Upload, (), (id, key, uploadId, mime, size))

/// The caller's own unfinished upload.
Result<Upload> uploadOf(const Call& call, std::string_view videoId) {
    const auto id = canonicalUuid(videoId);
    if (!id) return errVideoNotFound;
    auto upload = call.db.one<Upload>(
        "SELECT id, object_key, upload_id, mime, size FROM videos WHERE id = $1 AND owner_id = $2 AND NOT ready", *id,
        call.user.id);
    // Only a missing row becomes "not found"; other database errors go on to the caller as they
    // are.
    if (upload.failedWith(db::errNoRows)) return errVideoNotFound;
    return upload;
}

using StoredUpload = std::tuple<std::string, std::string>;

Result<> discardParts(const Server& server, const StoredUpload& upload) {
    const auto& [key, uploadId] = upload;
    return server.store.abortUpload(Context::detached(followUpLimit), key, uploadId);
}

/// Best effort: what is missed is only space that nobody uses.
void dropStaleUploads(const Call& call) {
    // Deleting and reading the keys is one statement, so two calls at once cannot both take the
    // same upload.
    const auto stale = call.db.all<StoredUpload>(
        "DELETE FROM videos WHERE owner_id = $1 AND NOT ready AND created_at < now() - interval '24 hours' "
        "RETURNING object_key, upload_id",
        call.user.id);
    if (!stale) return;
    for (const StoredUpload& upload : *stale) ignore(discardParts(call.server, upload));
}

Result<> checkSpace(const db::Execer& db, std::string_view ownerId, int64_t size) {
    // Unfinished uploads count with the size they declared, so space is reserved from the start.
    // The sum over no rows is NULL, which coalesce turns into 0.
    const auto used = TRY(db.one<int64_t>(
        "SELECT coalesce(sum(size), 0)::bigint FROM videos WHERE owner_id = $1 AND removed_at IS NULL", ownerId));
    // Filling the space exactly is allowed: with 1900 MiB used, a video of 148 MiB passes and one
    // byte more does not.
    if (used + size > spacePerOwner) return errNoSpace;
    return {};
}

/// Checks the space again, since other uploads may have begun while the store was being asked.
Result<> recordUpload(const Call& call, const Upload& upload, std::string_view givenName) {
    const std::string name = storableText(cutCharacters(trim(givenName), maxNameLength));
    // The sum and the insert share this transaction. With 1848 MiB used, two uploads of 200 MiB
    // begun together would each fit alone, but not both.
    db::Transaction transaction = TRY(lockAccount(call.db, call.user.id));
    TRY(checkSpace(transaction, call.user.id, upload.size));
    TRY(transaction.exec(
        "INSERT INTO videos(id, owner_id, name, mime, object_key, upload_id, size) VALUES ($1, $2, $3, $4, $5, $6, $7)",
        upload.id, call.user.id, name.empty() ? "Video" : name, upload.mime, upload.key, upload.uploadId, upload.size));
    return transaction.commit();
}

struct BeginRequest {
    std::string name, mime;
    int64_t size;
};
BOOST_DESCRIBE_STRUCT(BeginRequest, (), (name, mime, size))

Result<json::Value> beginVideo(Call& call, auth::RateLimiter& starts, const BeginRequest& request) {
    TRY(requireVerified(call.user));
    const std::string_view extension = extensionOf(request.mime);
    if (extension.empty()) return errorResult("UNSUPPORTED", "Choose an MP4 or WebM video.");
    // A size of 0 would give putPart no valid part number, and a negative one would lower the sum
    // in checkSpace.
    if (request.size < 1) return errInvalid("That file is empty.");
    if (request.size > maxVideoSize) {
        return errorResult("TOO_LARGE", "That video is over 200 MB. Choose a shorter or smaller one.");
    }
    // Has to come before the space check, which still counts these rows.
    dropStaleUploads(call);
    // Spares the store an upload that has no room. The check that decides is the one in
    // recordUpload.
    if (const auto space = checkSpace(call.db, call.user.id, request.size); !space) return asErrorResult(space.error());
    // Asked after the other checks, so that a request refused for its type, size or space is not
    // put to the limiter.
    if (!starts.allow(call.user.id)) {
        return errorResult("RATE_LIMITED", "That's a lot of uploads. Try again in a little while.");
    }

    Upload upload{.id = newUuid(), .mime = request.mime, .size = request.size};
    upload.key = fmt::format("videos/{}/{}.{}", call.user.id, upload.id, extension);
    // The store goes first because the row needs its upload id. If recording then fails, the
    // upload has to be given up here, as no row would lead to it later.
    upload.uploadId = TRY(call.server.store.beginUpload(call.ctx, upload.key, upload.mime));
    if (const auto recorded = recordUpload(call, upload, request.name); !recorded) {
        ignore(discardParts(call.server, {upload.key, upload.uploadId}));  // It holds none yet.
        return asErrorResult(recorded.error());
    }
    return resultOf({{"id", upload.id}, {"partSize", partSize}});
}

struct PartRequest {
    std::string id, data;
    int64_t part;
};
BOOST_DESCRIBE_STRUCT(PartRequest, (), (id, data, part))

Result<json::Value> putPart(Call& call, const PartRequest& request) {
    const Upload upload = TRY(uploadOf(call, request.id));
    // Rounds up: 20 MiB makes 3 parts, and 16 MiB makes exactly 2.
    const int64_t partCount = (upload.size + partSize - 1) / partSize;
    if (request.part < 1 || request.part > partCount) return errInvalid("That part is out of range.");
    const auto bytes = decodeBase64(request.data);
    if (!bytes) return errInvalid("That part can't be read.");
    // Parts count from 1, and each but the last must be full. For 20 MiB, part 3 must hold the
    // remaining 20 - 2 * 8 = 4 MiB.
    if (std::ssize(*bytes) != std::min(partSize, upload.size - (request.part - 1) * partSize)) {
        return errInvalid("That part is the wrong size.");
    }
    const auto looksRight = upload.mime == "video/webm" ? video::looksLikeWebM : video::looksLikeMP4;
    // The signature is at the start of the file, so only the first part can show it.
    if (request.part == 1 && !looksRight(*bytes)) {
        return errorResult("UNSUPPORTED", "That file isn't an MP4 or WebM video.");
    }
    // The row does not note which parts have arrived; finishUpload is what finds a gap.
    TRY(call.server.store.putPart(call.ctx, upload.key, upload.uploadId, request.part, *bytes));
    return resultOf();
}

struct VideoRequest {
    std::string id;
};
BOOST_DESCRIBE_STRUCT(VideoRequest, (), (id))

Result<json::Value> completeVideo(Call& call, const VideoRequest& request) {
    const Upload upload = TRY(uploadOf(call, request.id));
    const storage::Store& store = call.server.store;
    const auto finished = store.finishUpload(call.ctx, upload.key, upload.uploadId, upload.size);
    // The row stays unfinished here, and its size keeps counting until the upload is aborted or
    // dropped as stale.
    if (finished.failedWith(storage::errMissingParts)) {
        return errorResult("INCOMPLETE", "Part of the video didn't arrive. Upload it again.");
    }
    // The object exists only once it is whole: then an earlier call got this far, and its row was not updated.
    if (!finished && !store.open(call.ctx, upload.key)) return finished.error();

    // The object is whole by now. On the call's own context, a client that left would keep the row
    // from becoming ready.
    const db::Session db = call.server.db(Context::detached(followUpLimit));
    // No row means that it was deleted since uploadOf read it, by an abort or as stale. Nothing
    // would point to the object any more, so it goes too.
    if (TRY(db.exec("UPDATE videos SET ready = true, upload_id = '' WHERE id = $1", upload.id)) == 0) {
        discardObjects(call.server, {upload.key});
        return errVideoNotFound;
    }
    return resultOf({{"url", videoURL(call.server, upload.id, upload.mime)}});
}

Result<json::Value> abortVideo(Call& call, const VideoRequest& request) {
    const auto id = canonicalUuid(request.id);
    if (!id) return json::Object();
    // `NOT ready` keeps a finished video out of reach of a late abort. An id that matches nothing
    // gets the same empty answer as a success.
    const auto upload = TRY(call.db.maybe<StoredUpload>(
        "DELETE FROM videos WHERE id = $1 AND owner_id = $2 AND NOT ready RETURNING object_key, upload_id", *id,
        call.user.id));
    if (upload) TRY(discardParts(call.server, *upload));
    return json::Object();
}

Result<json::Value> listVideos(Call& call) {
    const auto rows = TRY(call.db.all<std::tuple<std::string, std::string, std::string, int64_t, Time>>(
        "SELECT id, name, mime, size, created_at FROM videos WHERE owner_id = $1 AND ready AND removed_at IS NULL "
        "ORDER BY created_at DESC LIMIT 200",
        call.user.id));
    json::Array videos;
    for (const auto& [id, name, mime, size, addedAt] : rows) {
        videos.emplace_back(json::Object{{"id", id},
                                         {"name", name},
                                         {"url", videoURL(call.server, id, mime)},
                                         {"size", size},
                                         {"addedAt", addedAt}});
    }
    return json::Object{{"videos", std::move(videos)}};
}

/// The object stays, because published pages may play it.
Result<json::Value> removeVideo(Call& call, const VideoRequest& request) {
    if (const auto id = canonicalUuid(request.id)) {
        // The last condition keeps the time of the first removal when the call is repeated. From
        // then on the video is out of the list and out of the space sum.
        TRY(call.db.exec("UPDATE videos SET removed_at = now() WHERE id = $1 AND owner_id = $2 AND removed_at IS NULL",
                         *id, call.user.id));
    }
    return json::Object();
}

// Needs no signed-in user, and does not look at `removed_at`, so the URL of a removed video keeps
// working.
Result<> serveVideo(const Server& server, const http::Request& request, http::Response& response) {
    const Halves file = splitOnce(request.pathValue("file"), ".");
    const auto id = canonicalUuid(file.before);
    if (!id) return storage::errNotFound;
    const auto row = server.db(request.ctx)
                         .one<std::tuple<std::string, std::string>>(
                             "SELECT object_key, mime FROM videos WHERE id = $1 AND ready", *id);
    if (!row) return storage::errNotFound;
    const auto& [key, mime] = *row;
    // A URL with a wrong or absent extension is not found, even when its id exists.
    if (file.after != extensionOf(mime)) return storage::errNotFound;

    http::Content content = TRY(server.store.open(request.ctx, key));
    content.type = mime;
    // 365 days of 86,400 seconds. Caching for so long works because the key holds a fresh id, and
    // the upload calls no longer accept a row once it is ready.
    response.headers.set("Cache-Control", "public, max-age=31536000, immutable");
    // Pages on other origins may embed and read the video. The policy below applies when the URL
    // is opened as a document itself: it may load nothing and run no scripts.
    response.headers.set("Access-Control-Allow-Origin", "*");
    response.headers.set("Cross-Origin-Resource-Policy", "cross-origin");
    response.headers.set("Content-Security-Policy", "default-src 'none'; sandbox");
    return http::serveContent(request, response, content);
}

void handleVideoMedia(Server& server, http::Request& request, http::Response& response) {
    const auto served = serveVideo(server, request, response);
    // On success serveVideo has already filled the response, so only failures are left to answer.
    if (!served) served.failedWith(storage::errNotFound) ? response.notFound() : response.fail(502, "storage error");
}

}  // namespace

void registerVideos(Server& server) {
    // One limiter lives as long as the handler, so its counts carry over from call to call. One
    // made inside beginVideo would start empty each time.
    handle(server, "Videos.begin", std::make_shared<auth::RateLimiter>(startsPerHour, 1h, server.clock), beginVideo);
    handle(server, "Videos.part", putPart);
    handle(server, "Videos.complete", completeVideo);
    handle(server, "Videos.abort", abortVideo);
    handle(server, "Videos.list", listVideos);
    handle(server, "Videos.remove", removeVideo);
    route(server, "GET /media/videos/{file}", handleVideoMedia);
}

}  // namespace orvane::app
