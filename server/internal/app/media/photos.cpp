/*
 * Keeps people's photo libraries, with a row in the photos table for each picture and two objects
 * in the store, the original and its thumbnail. An upload is decoded, matched by digest against
 * the owner's photos, reduced to a thumbnail, written to the store and only then inserted as a
 * row. Reading one photo goes through photoFor, which decides who may see it, whereas the lists
 * carry that condition in their SQL. Changes send an empty photosChanged event to everyone or just
 * to the owner, depending on who could have had the photo listed.
 */
#include "app/media/photos.h"

#include <fmt/core.h>

#include "app/core/cleanup.h"
#include "app/core/objects.h"
#include "app/core/routes.h"
#include "app/core/rpc.h"
#include "app/core/sessions.h"
#include "app/media/media.h"
#include "base/crypto.h"
#include "base/text.h"
#include "base/uuid.h"

namespace orvane::app {
namespace {

constexpr size_t maxPhotoSize = 25 * MiB;
// Names are cut to this length when stored, and a search text longer than this gets an empty list.
constexpr size_t maxNameLength = 200;
constexpr Duration removalLimit = 30s;
constexpr std::string_view svgType = "image/svg+xml";

// The payload is empty: the event says that something changed, not what, so receivers have to
// fetch their lists again.
realtime::Event photosChanged() { return {"Photos", "photosChanged", json::Object()}; }

std::string_view extensionOf(std::string_view mediaType) {
    if (mediaType == svgType) return "svg";
    // "image/png" gives "png". SVG is handled above because cutting the prefix would leave
    // "svg+xml".
    return mediaType == "image/jpeg" ? "jpg" : withoutPrefix(mediaType, "image/");
}

std::string photoName(std::string_view fileName) {
    std::string_view name = trim(fileName);
    // Cuts the last extension: "trip.day1.png" becomes "trip.day1". Without a dot, rfind gives
    // npos and the whole name stays. A dot in first place is left alone, so ".png" keeps its name
    // and only a blank one falls back to "Photo".
    if (const size_t dot = name.rfind('.'); dot != 0) name = name.substr(0, dot);
    return name.empty() ? "Photo" : storableText(cutCharacters(name, maxNameLength));
}

struct Preview {
    // The size of the picture as uploaded, not that of the thumbnail.
    imaging::Size original;
    imaging::Picture thumbnail;
};

Result<Preview> previewOf(const Context& ctx, const imaging::Picture& picture) {
    // An SVG serves as its own thumbnail, so the store holds the same bytes under two keys.
    // handlePhotoThumbnail relies on this when it goes by the photo's type.
    if (picture.mediaType == svgType) return Preview{imaging::svgPixelSize(picture.bytes), picture};
    auto [original, jpeg] = TRY(imaging::thumbnailJPEG(ctx, picture.bytes));
    return Preview{original, {"image/jpeg", std::move(jpeg)}};
}

struct PhotoRow {
    std::string name, mime, objectKey, thumbKey;
    int width, height;
};
BOOST_DESCRIBE_STRUCT(PhotoRow, (), (name, mime, objectKey, thumbKey, width, height))

/// The one way to a photo's contents: it is the viewer's own, or public.
Result<PhotoRow> photoFor(const db::Execer& db, const std::optional<std::string>& viewerId, std::string_view photoId) {
    // A malformed id is answered just like an unknown one and never reaches the query.
    const auto id = canonicalUuid(photoId);
    if (!id) return errPhotoNotFound;
    // Without a signed-in viewer $2 is null, and a comparison with null is never true, so only
    // public photos are found.
    auto photo = db.one<PhotoRow>(
        "SELECT name, mime, object_key, thumb_key, width, height FROM photos "
        "WHERE id = $1 AND (visibility = 'public' OR owner_id = $2)",
        *id, viewerId);
    // Only a missing row becomes "not found"; any other database error passes through unchanged.
    if (photo.failedWith(db::errNoRows)) return errPhotoNotFound;
    return photo;
}

// The listing selects two columns called id and two called name, so values are matched to fields
// by position. The SELECT list and the described order below have to change together.
struct ListedPhoto {
    std::string id, name, visibility, ownerId, ownerName;
    int width, height;
    Time createdAt;
};
BOOST_DESCRIBE_STRUCT(ListedPhoto, (), (id, name, visibility, ownerId, ownerName, width, height, createdAt))

db::Sql listing(db::Sql condition) {
    return db::Sql::join(
        {"SELECT p.id, p.name, p.visibility, u.id, u.name, p.width, p.height, p.created_at "
         "FROM photos p JOIN users u ON u.id = p.owner_id WHERE ",
         condition, " ORDER BY p.created_at DESC LIMIT 500"});
}

json::Object photoList(const User& viewer, const std::vector<ListedPhoto>& photos) {
    json::Array entries;
    for (const ListedPhoto& photo : photos) {
        entries.emplace_back(json::Object{{"id", photo.id},
                                          {"name", photo.name},
                                          {"width", photo.width},
                                          {"height", photo.height},
                                          {"visibility", photo.visibility},
                                          {"addedAt", photo.createdAt},
                                          {"thumbnail", photoThumbnailPath(photo.id)},
                                          {"creator", json::Object{{"id", photo.ownerId}, {"name", photo.ownerName}}},
                                          {"mine", photo.ownerId == viewer.id}});
    }
    return {{"photos", std::move(entries)}};
}

Result<json::Value> listPhotos(Call& call) {
    static const db::Sql own = listing("p.owner_id = $1");
    return photoList(call.user, TRY(call.db.all<ListedPhoto>(own, call.user.id)));
}

struct SharedRequest {
    std::string query, creatorId;
};
BOOST_DESCRIBE_STRUCT(SharedRequest, (), (query, creatorId))

/// The ILIKE pattern of texts that contain `text` literally.
std::string containing(std::string_view text) {
    // Backslash, percent and underscore are special in ILIKE, so each gets a backslash before it:
    // "50%_a" becomes "%50\%\_a%". An empty text gives "%%", which matches every name, so a blank
    // search lists all shared photos up to the limit.
    std::string pattern = "%";
    for (const char c : storableText(text)) pattern.append(c == '\\' || c == '%' || c == '_' ? "\\" : "") += c;
    return pattern + '%';
}

Result<json::Value> listSharedPhotos(Call& call, const SharedRequest& request) {
    constexpr db::Sql matching = "p.visibility = 'public' AND (p.name ILIKE $1 OR u.name ILIKE $1)";
    static const db::Sql ofAnybody = listing(matching);
    static const db::Sql ofCreator = listing(db::Sql::join({matching, " AND p.owner_id = $2"}));

    // The database would fold the whole pattern's case again for each row, only to find it longer than the name.
    const std::string_view query = trim(request.query);
    if (countCharacters(query) > maxNameLength) return photoList(call.user, {});
    const std::string pattern = containing(query);
    if (request.creatorId.empty()) return photoList(call.user, TRY(call.db.all<ListedPhoto>(ofAnybody, pattern)));
    const auto creatorId = canonicalUuid(request.creatorId);
    // A malformed creator id yields an empty list, the same as a creator with nothing shared.
    if (!creatorId) return photoList(call.user, {});
    return photoList(call.user, TRY(call.db.all<ListedPhoto>(ofCreator, pattern, *creatorId)));
}

struct Creator {
    std::string id, name;
    int64_t photoCount;
    std::vector<std::string> covers;
    bool isYou;
};
BOOST_DESCRIBE_STRUCT(Creator, (), (id, name, photoCount, covers, isYou))

Result<json::Value> listCreators(Call& call) {
    // The join and the condition leave only people with at least one public photo. Someone with
    // nine of them gets a count of 9 and the ids of the four newest as covers.
    auto creators = TRY(call.db.all<Creator>(
        "SELECT u.id, u.name, count(*), (array_agg(p.id::text ORDER BY p.created_at DESC))[1:4], u.id = $1 "
        "FROM photos p JOIN users u ON u.id = p.owner_id WHERE p.visibility = 'public' "
        "GROUP BY u.id ORDER BY count(*) DESC, u.name LIMIT 200",
        call.user.id));
    for (Creator& creator : creators) {
        // The covers arrive as photo ids and are turned into thumbnail paths in place.
        for (std::string& cover : creator.covers) cover = photoThumbnailPath(cover);
    }
    return json::Object{{"creators", creators}};
}

struct AddRequest {
    std::string name, dataUrl;
};
BOOST_DESCRIBE_STRUCT(AddRequest, (), (name, dataUrl))

Result<json::Value> addPhotoData(Call& call, const AddRequest& request) {
    const auto picture = imaging::decodeDataURL(request.dataUrl, maxPhotoSize,
                                                {"image/png", "image/jpeg", "image/gif", "image/webp", svgType});
    if (!picture) return asErrorResult(picture.error());
    const auto id = storePhoto(call.ctx, call.server, call.user.id, request.name, *picture);
    if (!id) return asErrorResult(id.error());
    return resultOf({{"id", *id}});
}

struct PhotoRequest {
    std::string id;
};
BOOST_DESCRIBE_STRUCT(PhotoRequest, (), (id))

Result<json::Value> getPhoto(Call& call, const PhotoRequest& request) {
    const auto photo = photoFor(call.db, call.user.id, request.id);
    if (!photo) return asErrorResult(photo.error());
    const auto object = call.server.store.get(call.ctx, photo->objectKey);
    if (!object) return errorResult("NOT_FOUND", "This photo could not be loaded.");
    json::Object result = resultOf({{"name", photo->name}, {"width", photo->width}, {"height", photo->height}});
    result["dataUrl"] = imaging::encodeDataURL(photo->mime, object->bytes);
    return result;
}

Result<json::Value> removePhoto(Call& call, const PhotoRequest& request) {
    const auto id = canonicalUuid(request.id);
    // Removing is repeatable: a malformed id, a photo already gone and somebody else's photo all
    // get the same empty success.
    if (!id) return json::Object();
    // The statement hands back the keys and the visibility as it deletes, since nothing could look
    // them up once the row is gone.
    const auto removed = TRY(call.db.maybe<std::tuple<std::string, std::string, bool>>(
        "DELETE FROM photos WHERE id = $1 AND owner_id = $2 RETURNING object_key, thumb_key, visibility = 'public'",
        *id, call.user.id));
    if (!removed) return json::Object();

    const auto& [objectKey, thumbKey, wasPublic] = *removed;
    // A public photo may be on anybody's screen, so everyone is told; a private one was visible to
    // its owner alone.
    wasPublic ? call.server.rt->broadcast(photosChanged()) : call.server.rt->publish({call.user.id}, photosChanged());
    // The row is gone by now, so these keys are known only here. A detached context lets the
    // removal go on, for up to 30 seconds, even if the caller hangs up. Deleting the row first
    // means that a failure here leaves unused objects, not a listed photo without contents.
    TRY(call.server.store.remove(Context::detached(removalLimit), {objectKey, thumbKey}));
    return json::Object();
}

struct VisibilityRequest {
    std::string id, visibility;
};
BOOST_DESCRIBE_STRUCT(VisibilityRequest, (), (id, visibility))

Result<json::Value> setPhotoVisibility(Call& call, const VisibilityRequest& request) {
    if (request.visibility != "public" && request.visibility != "private") {
        return errInvalid("Visibility must be public or private.");
    }
    // Only sharing needs a verified account; anyone may make their own photo private again.
    if (request.visibility == "public") TRY(requireVerified(call.user));
    const auto id = canonicalUuid(request.id);
    if (!id) return errPhotoNotFound;
    const int64_t changed = TRY(call.db.exec("UPDATE photos SET visibility = $3 WHERE id = $1 AND owner_id = $2", *id,
                                             call.user.id, request.visibility));
    // The count is of rows matched, not of values altered, so setting the visibility a photo
    // already has still succeeds. Zero means that it is missing or not the caller's.
    if (changed == 0) return errPhotoNotFound;
    // Everyone is told even when the photo turns private, because it has to disappear from other
    // people's lists.
    call.server.rt->broadcast(photosChanged());
    return json::Object{{"visibility", request.visibility}};
}

void handlePhotoThumbnail(Server& server, http::Request& request, http::Response& response) {
    allowDesktopImages(request, response);
    const auto signedIn = currentUser(server, request);
    // Two different things can be absent: a failed lookup ends the request here, while a lookup
    // that finds nobody signed in goes on, since public thumbnails need no account.
    if (!signedIn) return failLookup(response);
    const auto& viewer = *signedIn;
    const auto photo =
        photoFor(server.db(request.ctx), viewer ? std::optional(viewer->id) : std::nullopt, request.pathValue("id"));
    // Someone not signed in gets 401 and not 404, because the photo may be their own and appear
    // once they sign in.
    if (!photo) return viewer ? response.notFound() : response.fail(401, "unauthorized");
    // An SVG is a document of its uploader's making, and can be opened on our origin.
    if (photo->mime == svgType) {
        response.headers.set("Content-Security-Policy",
                             "default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:; sandbox");
    }
    serveObject(server, request, response, photo->thumbKey);
}

}  // namespace

Result<std::string> storePhoto(const Context& ctx, const Server& server, const std::string& ownerId,
                               std::string_view name, const imaging::Picture& picture) {
    const db::Session db = server.db(ctx);
    // The digest covers the bytes and not the name, so uploading the same file again under another
    // name returns the existing id and keeps the old name.
    const std::string digest = sha256Hex(picture.bytes);
    const auto known =
        TRY(db.maybe<std::string>("SELECT id FROM photos WHERE owner_id = $1 AND sha256 = $2", ownerId, digest));
    if (known) return *known;

    // The thumbnail is made before anything is written, so a picture that cannot be read leaves
    // nothing behind in the store.
    const auto [size, thumbnail] = TRY(previewOf(ctx, picture));
    // The id is chosen here and not by the database because both keys contain it, as in
    // photos/<owner>/<id>.png and photos/<owner>/<id>.thumb.jpg.
    const std::string id = newUuid();
    const std::string objectKey = fmt::format("photos/{}/{}.{}", ownerId, id, extensionOf(picture.mediaType));
    const std::string thumbKey = fmt::format("photos/{}/{}.thumb.{}", ownerId, id, extensionOf(thumbnail.mediaType));
    // Inside the lambda, TRY leaves only the lambda, so a failure at any of the three steps
    // arrives at the one clean-up below. The objects go first, so that a row never becomes visible
    // before its contents exist.
    const auto write = [&]() -> Result<std::string> {
        TRY(server.store.put(ctx, objectKey, picture.mediaType, picture.bytes));
        TRY(server.store.put(ctx, thumbKey, thumbnail.mediaType, thumbnail.bytes));
        // When a simultaneous upload of the same picture has won, the update changes nothing but yields its id.
        return db.one<std::string>(
            "INSERT INTO photos(id, owner_id, name, width, height, mime, sha256, object_key, thumb_key) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) "
            "ON CONFLICT (owner_id, sha256) DO UPDATE SET name = photos.name RETURNING id",
            id, ownerId, photoName(name), size.width, size.height, picture.mediaType, digest, objectKey, thumbKey);
    };

    auto stored = write();
    if (!stored) {
        // An error does not prove that the row is missing, as a connection can break after the
        // insert took effect, so the error goes along with the keys.
        discardUnlessWritten(server, stored.error(), {objectKey, thumbKey});
    } else if (*stored != id) {
        // Another upload's row won and points at keys built from its own id, so nothing refers to
        // the two objects written here. No event is sent, as this call added no photo.
        discardObjects(server, {objectKey, thumbKey});
    } else {
        server.rt->publish({ownerId}, photosChanged());
    }
    return stored;
}

// Has to match the route registered for handlePhotoThumbnail below.
std::string photoThumbnailPath(std::string_view photoId) { return fmt::format("/api/photos/{}/thumbnail", photoId); }

void registerPhotos(Server& server) {
    handle(server, "Photos.listPhotos", listPhotos);
    handle(server, "Photos.listSharedPhotos", listSharedPhotos);
    handle(server, "Photos.listCreators", listCreators);
    handle(server, "Photos.addPhotoData", addPhotoData);
    handle(server, "Photos.getPhoto", getPhoto);
    handle(server, "Photos.removePhoto", removePhoto);
    handle(server, "Photos.setPhotoVisibility", setPhotoVisibility);
    route(server, "GET /api/photos/{id}/thumbnail", handlePhotoThumbnail);
}

}  // namespace orvane::app
