/*
 * Keeps people's uploaded fonts as rows of user_fonts, file bytes included, and answers the four
 * font calls. An upload passes the name and file checks first and only then takes the account's
 * lock, under which a single statement counts, inserts or replaces. Listing, uploading and
 * removing are bound to the caller's own rows, while fetching goes by id alone.
 */
#include <re2/re2.h>

#include <algorithm>

#include "app/core/rpc.h"
#include "app/media/account_lock.h"
#include "app/media/media.h"
#include "base/text.h"
#include "base/uuid.h"

namespace orvane::app {
namespace {

constexpr size_t maxFamilyLength = 80;
constexpr size_t maxFontSize = 5 * MiB;
// The refusal in uploadFont spells this number out, so the two change together.
constexpr int maxFonts = 50;

constexpr ErrorKind errFontNotFound{"This font was removed.", "NOT_FOUND"};

struct Font {
    std::string id, family;
};
BOOST_DESCRIBE_STRUCT(Font, (), (id, family))

bool isFamilyName(std::string_view family) {
    // The first character must be a letter or digit, so an empty name or "-Sans" fails while "Open
    // Sans-2" passes.
    static const RE2 pattern(R"([\pL0-9][\pL0-9 \-]*)");
    return countCharacters(family) <= maxFamilyLength && RE2::FullMatch(family, pattern);
}

bool isFontFile(std::string_view bytes) {
    // The first signature starts with a zero byte, so its length is given: read as a C string it
    // would be empty, and would then match an empty file.
    constexpr std::string_view signatures[] = {{"\0\1\0\0", 4}, "OTTO", "true", "wOFF", "wOF2"};
    return std::ranges::count(signatures, bytes.substr(0, 4)) > 0;
}

Result<json::Value> listFonts(Call& call) {
    const auto fonts =
        TRY(call.db.all<Font>("SELECT id, family FROM user_fonts WHERE owner_id = $1 ORDER BY family", call.user.id));
    return json::Object{{"fonts", fonts}};
}

struct UploadRequest {
    std::string family, data;
};
BOOST_DESCRIBE_STRUCT(UploadRequest, (), (family, data))

Result<json::Value> uploadFont(Call& call, const UploadRequest& request) {
    const std::string_view family = trim(request.family);
    if (!isFamilyName(family))
        return Error::refusal("INVALID", "A font name uses letters, numbers, spaces and hyphens.");
    const auto file = decodeBase64(request.data);
    if (!file || !isFontFile(*file))
        return Error::refusal("INVALID", "That file isn't a TTF, OTF, WOFF or WOFF2 font.");
    // The limit is on the decoded bytes; 5 MiB of font arrives as about 6.7 MiB of Base64.
    if (file->size() > maxFontSize) return Error::refusal("TOO_LARGE", "A font can be up to 5 MB.");

    db::Transaction transaction = TRY(lockAccount(call.db, call.user.id));
    // The count leaves out the family being uploaded, so replacing one of 50 fonts counts 49 and
    // goes ahead, while a 51st family counts 50 and inserts nothing. A replaced font keeps its old
    // id, which is the one returned, so whatever refers to it gets the new data.
    const auto font = TRY(transaction.maybe<Font>(
        "INSERT INTO user_fonts(id, owner_id, family, data) SELECT $1::uuid, $2::uuid, $3::text, $4::bytea "
        "WHERE (SELECT count(*) FROM user_fonts WHERE owner_id = $2 AND family <> $3) < $5 "
        "ON CONFLICT (owner_id, family) DO UPDATE SET data = excluded.data RETURNING id, family",
        newUuid(), call.user.id, family, db::Bytes{*file}, maxFonts));
    // A replacement returns a row too, so an empty result can only mean that the count was at the
    // limit.
    if (!font) return Error::refusal("TOO_MANY", "You can keep up to 50 fonts. Remove one first.");
    TRY(transaction.commit());
    return json::Object{{"font", *font}};
}

struct FontRequest {
    std::string id;
};
BOOST_DESCRIBE_STRUCT(FontRequest, (), (id))

/// Whoever can open a design needs its fonts, so knowing the random id is the right to the file.
Result<json::Value> getFont(Call& call, const FontRequest& request) {
    const auto id = canonicalUuid(request.id);
    if (!id) return errFontNotFound;
    const auto file = TRY(call.db.maybe<std::string>("SELECT data FROM user_fonts WHERE id = $1", *id));
    if (!file) return errFontNotFound;
    return json::Object{{"data", encodeBase64(*file)}};
}

Result<json::Value> removeFont(Call& call, const FontRequest& request) {
    const auto id = canonicalUuid(request.id);
    if (!id) return errFontNotFound;
    // Deleting a font that is already gone, or is somebody else's, changes nothing and still
    // succeeds.
    TRY(call.db.exec("DELETE FROM user_fonts WHERE id = $1 AND owner_id = $2", *id, call.user.id));
    return json::Object();
}

}  // namespace

void registerFonts(Server& server) {
    handle(server, "Fonts.list", listFonts);
    handle(server, "Fonts.upload", uploadFont);
    handle(server, "Fonts.get", getFont);
    handle(server, "Fonts.remove", removeFont);
}

}  // namespace orvane::app
