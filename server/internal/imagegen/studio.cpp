/*
 * Gives the studios a shared base: `manners` tells `api_` how to sort refusals into kinds, and
 * `decodePicture` turns base64 from an answer into a bounded picture with a media type.
 */
#include "imagegen/studio.h"

namespace orvane::imagegen {
namespace {

using provider::Kind;

constexpr size_t maxPictureSize = 20 * MiB;

Kind kindOfRefusal(int status, std::string_view detail) {
    if (status == 401 || status == 403 || status == 404) return Kind::config;
    if (status == 429 || status == 503 || status == 529) return Kind::busy;
    // The search minds case, hence both "safety" and "SAFETY"; a 400 without these words is a
    // plain failure.
    for (const std::string_view word : {"content_policy", "safety", "moderation", "SAFETY"}) {
        if (status == 400 && detail.contains(word)) return Kind::blocked;
    }
    return Kind::failed;
}

constexpr provider::Manners manners{
    .name = "imagegen", .maxAnswerSize = 40 * MiB, .maxDetailSize = 300, .kindOfRefusal = kindOfRefusal};

}  // namespace

Studio::Studio(const config::ProviderBlock& settings, std::string_view publicBase)
    : api_(manners, settings.apiKey), base_(settings.baseUrl.empty() ? publicBase : settings.baseUrl) {}

Result<imaging::Picture> Studio::decodePicture(std::string_view base64, std::string_view mediaType) const {
    auto bytes = decodeBase64(base64);
    if (!bytes || bytes->empty() || bytes->size() > maxPictureSize) {
        return api_.failure(Kind::failed, 0, "unreadable or oversized picture");
    }
    // The type is settled before the bytes are moved out, since detection reads them.
    std::string type(mediaType.empty() ? imaging::detectMediaType(*bytes) : mediaType);
    return imaging::Picture{std::move(type), *std::move(bytes)};
}

}  // namespace orvane::imagegen
