#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/rpc.h"

namespace orvane::app {

struct BrandFonts {
    std::string heading;
    std::string body;
};
BOOST_DESCRIBE_STRUCT(BrandFonts, (), (heading, body))

/// One account's kit, without its logos. As it is made here, it is the kit of an account that never saved one.
struct BrandKit {
    static constexpr std::string_view defaultName = "Brand Kit";
    static constexpr size_t maxNameLength = 80;
    static constexpr size_t maxColors = 24;
    static constexpr size_t maxVoiceLength = 1500;
    static constexpr size_t maxAboutLength = 600;

    std::string name{defaultName};
    std::vector<std::string> colors;  ///< Distinct, as "#rrggbb", the main one first.
    BrandFonts fonts;
    std::string voice;
    std::string about;
    bool useInAsk = true;
};
BOOST_DESCRIBE_STRUCT(BrandKit, (), (name, colors, fonts, voice, about, useInAsk))

/// Passes the caller's kit to `change` and, unless that fails, saves it and tells their editors. Gives {"kit": …}
/// as the editor receives it. Changes to one kit take turns, so `change` must not wait for anything.
Result<json::Object> changeBrandKit(Call& call, const std::function<Result<>(BrandKit&)>& change);

/// Makes one of the owner's photos a logo. Refuses with `errPhotoNotFound`, or with "TOO_MANY".
Result<> addBrandLogo(const db::Session& db, const std::string& ownerId, std::string_view photoId);

/// The person's kit as a block for the end of a message to the model. Empty when the kit has nothing to say, is
/// switched off, or cannot be loaded within two seconds.
std::string brandNote(const Server& server, const std::string& userId);

}  // namespace orvane::app
