/*
 * Offers a fixed set of avatars, each a character drawn in one of the palettes, and lets a user
 * choose one. An id such as "robot-1" ties the steps together: the list hands it out, and both the
 * picture route and the update look it up through `avatarSVG`, so an id is valid exactly when it
 * can be drawn. Pictures are drawn on request, and an account stores only the URL.
 */
#include <fmt/core.h>

#include <array>

#include "app/accounts/accounts.h"
#include "app/accounts/embedded.h"
#include "app/core/routes.h"
#include "app/core/rpc.h"
#include "base/text.h"

namespace orvane::app {
namespace {

struct Character {
    std::string_view id, label;
    std::string_view drawing;  ///< SVG with {background}, {main} and {ink} for its colours.
};

struct Palette {
    std::string_view background, main, ink;
};

// The ids end up in the URLs that accounts store, so renaming or removing a character breaks the
// avatars already chosen.
const std::array<Character, 6> avatarCharacters = {{
    {"robot", "Robot", accounts::embedded::avatars_robot_svg},
    {"cat", "Cat", accounts::embedded::avatars_cat_svg},
    {"ghost", "Ghost", accounts::embedded::avatars_ghost_svg},
    {"bear", "Bear", accounts::embedded::avatars_bear_svg},
    {"sun", "Sun", accounts::embedded::avatars_sun_svg},
    {"alien", "Alien", accounts::embedded::avatars_alien_svg},
}};

// The position is part of the avatar's id, so a new palette belongs at the end; reordering would
// recolour avatars already chosen.
constexpr std::array<Palette, 4> avatarPalettes = {{
    {"#FFD166", "#EF476F", "#2B193D"},
    {"#BDE0FE", "#3A86FF", "#14213D"},
    {"#C7F9CC", "#2D9C75", "#10312B"},
    {"#E2CFFF", "#8338EC", "#22113F"},
}};

// Palettes count from 1 in ids: the cat with palette 0 is "cat-1".
std::string avatarID(const Character& character, size_t palette) {
    return fmt::format("{}-{}", character.id, palette + 1);
}

std::string avatarURL(const Server& server, std::string_view id) {
    return fmt::format("{}/api/avatars/{}.svg", server.cfg.publicUrl, id);
}

// Lines are joined with nothing between them, so a drawing can't rely on a line break to separate
// two attributes. The result is a format string, in which any brace other than the three
// placeholders must be doubled, or formatting throws.
std::string draw(const Character& character, const Palette& palette) {
    std::string oneLine;
    for (const std::string_view line : split(character.drawing, "\n")) oneLine += trim(line);
    return fmt::format(fmt::runtime(oneLine), fmt::arg("background", palette.background),
                       fmt::arg("main", palette.main), fmt::arg("ink", palette.ink));
}

// Compares whole ids instead of parsing them, so "cat-0", "cat-5" and "cat-01" all find nothing.
std::optional<std::string> avatarSVG(std::string_view id) {
    for (const Character& character : avatarCharacters) {
        for (size_t palette = 0; palette < avatarPalettes.size(); ++palette) {
            if (avatarID(character, palette) == id) return draw(character, avatarPalettes[palette]);
        }
    }
    return std::nullopt;
}

void handleAvatar(Server& /*server*/, http::Request& request, http::Response& response) {
    auto svg = avatarSVG(withoutSuffix(request.pathValue("file"), ".svg"));
    if (!svg) return response.notFound();
    // A changed drawing can take a day (86400 seconds) to reach browsers that have the old one.
    response.headers.set("Cache-Control", "public, max-age=86400");
    // An SVG opened by itself is a document that could run scripts; this policy leaves it only its
    // inline styles.
    response.headers.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
    response.send(200, "image/svg+xml", *std::move(svg));
}

Result<json::Value> listAvatars(Call& call) {
    json::Array avatars;
    for (const Character& character : avatarCharacters) {
        for (size_t palette = 0; palette < avatarPalettes.size(); ++palette) {
            const std::string id = avatarID(character, palette);
            avatars.emplace_back(
                json::Object{{"id", id}, {"label", character.label}, {"url", avatarURL(call.server, id)}});
        }
    }
    return json::Object{{"avatars", std::move(avatars)}};
}

struct UpdateAvatarRequest {
    std::string id;  ///< Empty to have no avatar.
};
// Boost.Describe knows only the members listed here, so a new member must be added to the list
// too.
BOOST_DESCRIBE_STRUCT(UpdateAvatarRequest, (), (id))

Result<json::Value> updateAvatar(Call& call, const UpdateAvatarRequest& request) {
    // The client sends an id, never a URL, so what is stored is empty or the address of an avatar
    // that exists.
    if (!request.id.empty() && !avatarSVG(request.id)) return errInvalid("Choose one of the avatars.");
    User user = call.user;
    user.avatarUrl = request.id.empty() ? "" : avatarURL(call.server, request.id);
    TRY(call.db.exec("UPDATE users SET avatar_url = nullif($2, '') WHERE id = $1", user.id, user.avatarUrl));
    // Reached only after the UPDATE has succeeded, so a failed write is not passed on.
    call.server.rt->setAvatar(user.id, user.avatarUrl);
    return json::Object{{"user", user}};
}

}  // namespace

void registerAvatars(Server& server) {
    route(server, "GET /api/avatars/{file}", handleAvatar);
    handle(server, "Auth.listAvatars", listAvatars);
    handle(server, "Auth.updateAvatar", updateAvatar);
}

}  // namespace orvane::app
