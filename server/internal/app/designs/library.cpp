#include "app/core/cleanup.h"
#include "app/designs/access.h"
#include "app/designs/designs.h"
#include "base/text.h"
#include "base/uuid.h"

namespace orvane::app {
namespace {

struct CreateRequest {
    int64_t width, height;
    std::string title;
};
BOOST_DESCRIBE_STRUCT(CreateRequest, (), (width, height, title))

std::string titleOr(std::string_view title) {
    return trim(title).empty() ? "Untitled design" : storableText(trim(title));
}

std::string blankDocument(const std::string& title, int64_t width, int64_t height, Time now) {
    const json::Object page{
        {"id", newUuid()}, {"width", width}, {"height", height}, {"background", "#ffffff"}, {"objects", json::Array()}};
    return json::encode(json::Object{{"format", "pictaloom"},
                                     {"version", 1},
                                     {"title", title},
                                     {"pages", json::Array{page}},
                                     {"createdAt", now},
                                     {"updatedAt", now}});
}

Result<json::Value> createBlankDesign(Call& call, const CreateRequest& request) {
    const auto fits = [](int64_t side) { return side >= 16 && side <= 16384; };
    if (!fits(request.width) || !fits(request.height)) return errInvalid("Size must be between 16 and 16384 px.");
    const std::string title = titleOr(request.title);
    if (countCharacters(title) > 200) return errInvalid("Title must be 200 characters or fewer.");

    const std::string id = newUuid();
    const std::string key = "designs/" + id + "/document.json";
    const std::string document = blankDocument(title, request.width, request.height, call.server.clock.now());
    TRY(call.server.store.put(call.ctx, key, "application/json", document));
    const auto inserted = call.db.exec(
        "INSERT INTO designs(id, owner_id, title, width, height, document_key) VALUES ($1, $2, $3, $4, $5, $6)", id,
        call.user.id, title, request.width, request.height, key);
    if (!inserted) {
        discardUnlessWritten(call.server, inserted.error(), {key});
        return inserted.error();
    }
    TRY(recordOpen(call.db, id, call.user.id, Opened::directly));
    call.server.rt->publish({call.user.id}, {"Library", "libraryChanged", json::Object()});
    return json::Object{{"tabId", id}};
}

}  // namespace

void registerLibrary(Server& server) { handle(server, "Library.createDesign", createBlankDesign); }

}  // namespace orvane::app
