/*
 * Keeps each account's brand kit and its logos, and turns the kit into a note for the model.
 * Changes to the kit's fields go through `changeBrandKit`, which locks the account, loads the kit,
 * lets a callback alter it, saves the whole row and commits. Logos live in a table of their own
 * that refers to the person's photos, and adding one takes the same lock, so that its limit holds
 * when requests overlap. After a change made through the handlers, the person's editors are told
 * and the caller gets the kit with its logos.
 */
#include "app/media/brand_kit.h"

#include <fmt/core.h>
#include <re2/re2.h>

#include <algorithm>

#include "app/media/account_lock.h"
#include "app/media/embedded.h"
#include "app/media/media.h"
#include "app/media/photos.h"
#include "base/log.h"
#include "base/text.h"
#include "base/uuid.h"

namespace orvane::app {
namespace {

constexpr int64_t maxLogos = 40;
constexpr size_t maxFamilyLength = 80;
constexpr Duration noteLimit = 2s;

Result<BrandKit> loadBrandKit(const db::Execer& db, const std::string& ownerId) {
    const auto kit =
        TRY(db.maybe<BrandKit>("SELECT name, ARRAY(SELECT jsonb_array_elements_text(colors)), heading_font, body_font, "
                               "voice, about, use_in_ask "
                               "FROM brand_kits WHERE owner_id = $1",
                               ownerId));
    // An account without a row has the default kit; nothing is stored until its first change.
    return kit.value_or(BrandKit());
}

// Writes all the fields, not just the changed ones, so `kit` must have been loaded under the same
// lock, or it could undo another request's change.
Result<> saveBrandKit(const db::Execer& db, const std::string& ownerId, const BrandKit& kit) {
    TRY(
        db.exec("INSERT INTO brand_kits(owner_id, name, colors, heading_font, body_font, voice, about, use_in_ask) "
                "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (owner_id) DO UPDATE SET name = $2, colors = $3, "
                "heading_font = $4, body_font = $5, voice = $6, about = $7, use_in_ask = $8, updated_at = now()",
                ownerId, kit.name, json::encode(kit.colors), kit.fonts.heading, kit.fonts.body, kit.voice, kit.about,
                kit.useInAsk));
    return {};
}

struct Logo {
    std::string id, name;
    int width, height;
    std::string thumbnail;
};
BOOST_DESCRIBE_STRUCT(Logo, (), (id, name, width, height, thumbnail))

struct KitEntry : BrandKit {
    std::vector<Logo> logos;
};
BOOST_DESCRIBE_STRUCT(KitEntry, (BrandKit), (logos))

Result<json::Object> kitAnswer(const Call& call, BrandKit kit) {
    // The empty string holds the place of `thumbnail`, which the loop below fills in. Logos added
    // at the same moment are ordered by id, so the order stays the same between calls.
    auto logos = TRY(call.db.all<Logo>(
        "SELECT p.id, p.name, p.width, p.height, '' FROM brand_logos l JOIN photos p ON p.id = l.photo_id "
        "WHERE l.owner_id = $1 ORDER BY l.added_at, p.id",
        call.user.id));
    for (Logo& logo : logos) logo.thumbnail = photoThumbnailPath(logo.id);
    return json::Object{{"kit", KitEntry{std::move(kit), std::move(logos)}}};
}

Result<json::Object> currentKit(const Call& call) { return kitAnswer(call, TRY(loadBrandKit(call.db, call.user.id))); }

void brandKitChanged(const Call& call) {
    call.server.rt->publish({call.user.id}, {"BrandKit", "kitChanged", json::Object()});
}

Result<json::Value> getKit(Call& call) { return TRY(currentKit(call)); }

// An absent field leaves the kit's value alone. A list of no colours or an empty voice is a
// change, and clears it.
struct UpdateRequest {
    std::optional<SentText> name;
    std::optional<std::string> voice, about;
    std::optional<std::vector<std::string>> colors;
    std::optional<BrandFonts> fonts;
    std::optional<bool> useInAsk;
};
BOOST_DESCRIBE_STRUCT(UpdateRequest, (), (name, voice, about, colors, fonts, useInAsk))

Result<std::string> cleanName(const SentText& given) {
    auto name = givenName(given, BrandKit::maxNameLength, Spacing::collapsed);
    if (!name) return errInvalid("Give your Brand Kit a name of up to 80 characters.");
    return std::move(*name);
}

Result<std::vector<std::string>> cleanColors(const std::vector<std::string>& given) {
    static const RE2 hexColor("#[0-9a-f]{6}");
    std::vector<std::string> colors;
    for (const std::string& entry : given) {
        // Lower case comes first, as the pattern takes no capitals; it also makes "#24574A" and
        // "#24574a" one colour.
        std::string color = toLower(trim(entry));
        if (!RE2::FullMatch(color, hexColor)) return errInvalid("Colours must be hex codes like #24574a.");
        // Lets the list reach 25, one past the limit, and then stops adding, so that the check
        // after the loop can refuse it. Repeats don't count: 30 entries with 24 distinct colours
        // pass. Entries after the 25th colour must still be valid hex codes.
        const bool tooManyAlready = colors.size() > BrandKit::maxColors;
        if (!tooManyAlready && std::ranges::count(colors, color) == 0) colors.push_back(std::move(color));
    }
    if (colors.size() > BrandKit::maxColors) return errInvalid("A Brand Kit holds up to 24 colours.");
    return colors;
}

Result<std::string> cleanFamily(std::string_view given) {
    // Letters of any script, digits, spaces, apostrophes and hyphens. It also matches the empty
    // string, which is how a font is cleared.
    static const RE2 pattern(R"([\pL0-9 '\-]*)");
    const std::string_view family = trim(given);
    if (countCharacters(family) > maxFamilyLength || !RE2::FullMatch(family, pattern)) {
        return errInvalid("That isn't a font name.");
    }
    return std::string(family);
}

Result<std::string> cleanText(std::string_view given, size_t maxLength, const char* whenTooLong) {
    if (countCharacters(trim(given)) > maxLength) return errInvalid(whenTooLong);
    return storableText(trim(given));
}

// Runs before the account is locked, and the first field that fails refuses the whole update.
Result<UpdateRequest> cleanUpdate(const UpdateRequest& given) {
    UpdateRequest clean{.useInAsk = given.useInAsk};
    if (given.name) clean.name.emplace().text = TRY(cleanName(*given.name));
    if (given.colors) clean.colors = TRY(cleanColors(*given.colors));
    if (given.fonts) {
        clean.fonts.emplace().heading = TRY(cleanFamily(given.fonts->heading));
        clean.fonts->body = TRY(cleanFamily(given.fonts->body));
    }
    if (given.voice) {
        clean.voice =
            TRY(cleanText(*given.voice, BrandKit::maxVoiceLength, "Keep your brand voice under 1,500 characters."));
    }
    if (given.about) {
        clean.about =
            TRY(cleanText(*given.about, BrandKit::maxAboutLength, "Keep the description under 600 characters."));
    }
    return clean;
}

Result<json::Value> updateKit(Call& call, const UpdateRequest& request) {
    const UpdateRequest update = TRY(cleanUpdate(request));
    return TRY(changeBrandKit(call, [&update](BrandKit& kit) -> Result<> {
        if (update.name) kit.name = update.name->text;
        kit.colors = update.colors.value_or(kit.colors);
        kit.fonts = update.fonts.value_or(kit.fonts);
        kit.voice = update.voice.value_or(kit.voice);
        kit.about = update.about.value_or(kit.about);
        kit.useInAsk = update.useInAsk.value_or(kit.useInAsk);
        return {};
    }));
}

struct LogoRequest {
    std::string photoId;
};
BOOST_DESCRIBE_STRUCT(LogoRequest, (), (photoId))

Result<json::Value> addLogo(Call& call, const LogoRequest& request) {
    if (const auto added = addBrandLogo(call.db, call.user.id, request.photoId); !added) {
        return asErrorResult(added.error());
    }
    // `addBrandLogo` tells nobody itself; the website import relies on `changeBrandKit` for this
    // event.
    brandKitChanged(call);
    return resultOf(TRY(currentKit(call)));
}

Result<json::Value> removeLogo(Call& call, const LogoRequest& request) {
    const auto photoId = canonicalUuid(request.photoId);
    if (!photoId) return errInvalid("Invalid logo.");
    // Takes away the link, not the photo. Removing a logo that isn't there succeeds too.
    TRY(call.db.exec("DELETE FROM brand_logos WHERE owner_id = $1 AND photo_id = $2", call.user.id, *photoId));
    brandKitChanged(call);
    return getKit(call);
}

}  // namespace

Result<json::Object> changeBrandKit(Call& call, const std::function<Result<>(BrandKit&)>& change) {
    db::Transaction transaction = TRY(lockAccount(call.db, call.user.id));
    BrandKit kit = TRY(loadBrandKit(transaction, call.user.id));
    TRY(change(kit));
    TRY(saveBrandKit(transaction, call.user.id, kit));
    TRY(transaction.commit());
    // After the commit, so that an editor that loads the kit again on this event finds the change.
    brandKitChanged(call);
    return kitAnswer(call, std::move(kit));
}

Result<> addBrandLogo(const db::Session& db, const std::string& ownerId, std::string_view photoId) {
    const auto id = canonicalUuid(photoId);
    if (!id) return errPhotoNotFound;
    // Without the lock, two requests that both counted 39 logos could each add one and end with
    // 41.
    db::Transaction transaction = TRY(lockAccount(db, ownerId));
    // One query answers two questions: no row means that the photo isn't this person's, otherwise
    // the row holds the number of logos. `FOR KEY SHARE` keeps the photo from being deleted before
    // the commit.
    const auto logoCount =
        TRY(transaction.maybe<int64_t>("SELECT (SELECT count(*) FROM brand_logos WHERE owner_id = $1) "
                                       "FROM photos WHERE owner_id = $1 AND id = $2 FOR KEY SHARE",
                                       ownerId, *id));
    if (!logoCount) return errPhotoNotFound;
    if (*logoCount >= maxLogos)
        return Error::refusal("TOO_MANY", "A Brand Kit holds up to 40 logos. Remove one first.");
    TRY(transaction.exec("INSERT INTO brand_logos(owner_id, photo_id) VALUES ($1, $2) ON CONFLICT DO NOTHING", ownerId,
                         *id));
    return transaction.commit();
}

std::string brandNote(const Server& server, const std::string& userId) {
    const auto kit = loadBrandKit(server.db(Context::detached(noteLimit)), userId);
    if (!kit) log::error("brand kit for ask quenti", {{"user", userId}, {"err", kit.error()}});
    // A failed load is logged and then treated like a kit that is switched off.
    if (!kit || !kit->useInAsk) return "";

    std::string lines;
    const auto add = [&lines](std::string_view label, std::string_view value) {
        if (!value.empty()) lines += fmt::format("{}: {}\n", label, value);
    };
    add("About", kit->about);
    add("Voice", kit->voice);
    add("Colours, main first", join(kit->colors, ", "));
    add("Heading font", kit->fonts.heading);
    add("Body font", kit->fonts.body);
    // A kit still at its defaults gets here: `useInAsk` is true but there is nothing to say. One
    // with just the description "Bakery" gives the single line "About: Bakery".
    if (lines.empty()) return "";
    return fmt::format("\n\n<brand_kit>\n{}</brand_kit>\n{}", lines, trim(media::embedded::brand_note_txt));
}

void registerBrandKit(Server& server) {
    handle(server, "BrandKit.get", getKit);
    handle(server, "BrandKit.update", updateKit);
    handle(server, "BrandKit.addLogo", addLogo);
    handle(server, "BrandKit.removeLogo", removeLogo);
}

}  // namespace orvane::app
