/*
 * Turns a posted video into an MP4 and sends it back in pieces. The person must be signed in
 * before the body is read; it then goes to disk, and the conversion waits for a slot and runs. If
 * no MP4 can be made, the posted video is sent instead of an error.
 */
#include "app/core/routes.h"
#include "app/core/sessions.h"
#include "app/media/media.h"
#include "base/log.h"
#include "video/conversion.h"

namespace orvane::app {
namespace {

constexpr uint64_t maxVideoSize = 100 * MiB;
constexpr size_t simultaneousConversions = 2;
/// Includes the wait for a slot.
constexpr Duration conversionLimit = 5min;
constexpr Duration downloadLimit = 2min;
constexpr size_t downloadPieceSize = 256 * KiB;

constexpr ErrorKind errEmptyBody{"empty body"};

/// Writes the body to disk as it arrives.
Result<video::Conversion> receive(http::Request& request) {
    // An early refusal, before anything is written. The loop counts the bytes as well, since the
    // declared length need not match what arrives.
    if (request.contentLength > maxVideoSize) return http::errBodyTooLarge;
    auto conversion = TRY(video::Conversion::begin());
    for (uint64_t size = 0;;) {
        const auto piece = request.readSome();
        // An empty piece ends the body. As the first piece it means there was none: 0 + 0 is 0,
        // while after 10 bytes the sum is 10 and the next line returns.
        if (!piece || size + piece->size() == 0) return errEmptyBody;
        if (piece->empty()) return conversion;
        size += piece->size();
        if (size > maxVideoSize) return http::errBodyTooLarge;
        TRY(conversion.append(*piece));
    }
}

Result<File> convert(const Context& ctx, Slots& slots, const video::Conversion& conversion) {
    const Slots::Slot slot = TRY(slots.acquire(ctx));
    return conversion.toMP4(ctx, video::findFfmpeg());
}

/// The MP4, or the posted video itself when none could be made. Neither has a name on disk any more.
Result<File> exportVideo(Slots& slots, const User& user, http::Request& request, http::Response& response) {
    const video::Conversion conversion = TRY(receive(request));
    // Seven minutes in all, as nothing is sent until the conversion is over.
    response.setWriteLimit(conversionLimit + downloadLimit);
    auto mp4 = convert(request.ctx.withTimeout(conversionLimit), slots, conversion);
    if (!mp4) {
        log::warn("mp4 export: answering with the video as it came", {{"user", user.id}, {"err", mp4.error()}});
        return conversion.original();
    }
    response.headers.set("Content-Disposition", R"(attachment; filename="export.mp4")");
    return mp4;
}

Result<> sendVideo(http::Response& response, const File& file) {
    response.headers.set("Content-Type", "video/mp4");
    response.headers.set("Content-Length", std::to_string(file.size));
    for (uint64_t offset = 0; offset < file.size; offset += downloadPieceSize) {
        response.body = TRY(file.read(offset, downloadPieceSize));
        TRY(response.flush());
    }
    return {};
}

Result<> handleExportMP4(Server& server, Slots& slots, http::Request& request, http::Response& response) {
    const User user = TRY(requireUser(server, request));
    const auto file = exportVideo(slots, user, request, response);
    if (file) {
        // The headers may be gone by now, too late for an error status, so the response is marked
        // as cut off.
        response.aborted = !sendVideo(response, *file);
    } else if (file.failedWith(http::errBodyTooLarge)) {
        response.fail(413, file.error().text());
    } else {
        response.fail(file.failedWith(errEmptyBody) ? 400 : 500, file.error().text());
    }
    return {};
}

}  // namespace

void registerExportMP4(Server& server) {
    // One `Slots` serves all requests to the route, which is what makes the limit of two hold
    // between them.
    route(server, "POST /api/export/mp4", std::make_shared<Slots>(simultaneousConversions), handleExportMP4);
}

}  // namespace orvane::app
