/*
 * Lists Google's image models and turns an order into a picture through its generative language
 * API. Two model families sit behind one Studio: ids that begin with "imagen" go to predict and
 * the rest to generateContent, since the two differ in request, in answer and in how they learn
 * the picture's shape. Both send their JSON through the shared post and decode base64 from the
 * answer. The class adds no fields of its own, so a request depends only on its order and the
 * settings.
 */
#include <fmt/core.h>

#include <algorithm>

#include "base/text.h"
#include "imagegen/studio.h"
#include "json/value.h"

namespace orvane::imagegen {
namespace {

using provider::Kind;

// The member names are the keys of Google's JSON, so renaming one would break the reading of the
// listing.
struct ListedModel {
    std::string name;
    std::vector<std::string> supportedGenerationMethods;
};
BOOST_DESCRIBE_STRUCT(ListedModel, (), (name, supportedGenerationMethods))

struct Listing {
    std::vector<ListedModel> models;
};
BOOST_DESCRIBE_STRUCT(Listing, (), (models))

struct Wording {
    std::string_view ratio;     ///< For Imagen, which has a parameter for it.
    std::string_view sentence;  ///< For Gemini, which is told in the prompt.
};

// Square is the fall-through for any other aspect. Each sentence starts with a space because it is
// appended straight to the prompt.
Wording wordingOf(Aspect aspect) {
    if (aspect == Aspect::landscape) return {"16:9", " Wide landscape composition (16:9)."};
    if (aspect == Aspect::portrait) return {"9:16", " Tall portrait composition (9:16)."};
    return {"1:1", " Square composition."};
}

class Google final : public Studio {
public:
    explicit Google(const config::ProviderBlock& settings)
        : Studio(settings, "https://generativelanguage.googleapis.com") {}

    // A failed fetch is returned as the error; an answer without a fitting model is an empty
    // success. Client::listedModels turns to fallbackModels in both cases.
    Result<std::vector<std::string>> listModels(const Context& ctx) const override {
        const auto listing =
            TRY(api().fetchJSON<Listing>(ctx, base() + "/v1beta/models?pageSize=200", {.headers = {authorization()}}));
        std::vector<std::string> ids;
        for (const ListedModel& model : listing.models) {
            // "models/imagen-4.0-generate-001" becomes "imagen-4.0-generate-001"; post puts
            // "models/" back into the path.
            const std::string_view id = withoutPrefix(model.name, "models/");
            const auto supports = [&](std::string_view method) {
                return std::ranges::count(model.supportedGenerationMethods, method) > 0;
            };
            // Gemini's text models support generateContent too, so for that family the id must
            // also contain "image".
            if ((id.starts_with("imagen") && supports("predict")) ||
                (id.starts_with("gemini") && id.contains("image") && supports("generateContent"))) {
                ids.emplace_back(id);
            }
        }
        return ids;
    }

    std::vector<std::string> fallbackModels() const override {
        // Client sorts before it falls back, so this order is kept as written; the model that
        // takes a reference stands first.
        return {"gemini-2.5-flash-image", "imagen-4.0-generate-001", "imagen-4.0-fast-generate-001"};
    }

    Result<imaging::Picture> generate(const Context& ctx, const Order& order) const override {
        return order.model.starts_with("imagen") ? predict(ctx, order) : generateContent(ctx, order);
    }

private:
    http::Headers::Line authorization() const { return {"x-goog-api-key", api().key()}; }

    // The method follows the model after a colon, as in
    // "/v1beta/models/imagen-4.0-generate-001:predict". The id is percent-encoded so that a
    // configured one cannot change the shape of the path.
    Result<json::Value> post(const Context& ctx, std::string_view model, std::string_view method,
                             const json::Object& body) const {
        const std::string text = json::encode(body);
        return api().fetchJSON<json::Value>(
            ctx, fmt::format("{}/v1beta/models/{}:{}", base(), percentEncode(model), method),
            {.method = "POST", .headers = {authorization(), {"Content-Type", "application/json"}}, .body = text});
    }

    Result<imaging::Picture> predict(const Context& ctx, const Order& order) const {
        // Refused before anything is sent, rather than returning a picture that ignores the
        // reference.
        if (order.reference) return api().failure(Kind::failed, 0, "imagen models take no reference picture");
        const json::Object body{
            {"instances", json::Array{json::Object{{"prompt", order.prompt}}}},
            {"parameters", json::Object{{"sampleCount", 1}, {"aspectRatio", wordingOf(order.aspect).ratio}}}};
        const json::Value answer = TRY(post(ctx, order.model, "predict", body));
        const json::Array& predictions = answer["predictions"].elements();
        // The request succeeded but brought no picture, which counts as blocked and not as failed.
        if (predictions.empty() || predictions.front()["bytesBase64Encoded"].text().empty()) {
            return api().failure(Kind::blocked, 0, "no picture (filtered)");
        }
        return decodePicture(predictions.front()["bytesBase64Encoded"].text(), predictions.front()["mimeType"].text());
    }

    Result<imaging::Picture> generateContent(const Context& ctx, const Order& order) const {
        // With "A red fox" and a portrait order the text is "A red fox Tall portrait composition
        // (9:16)."
        json::Array parts{json::Object{{"text", order.prompt + std::string(wordingOf(order.aspect).sentence)}}};
        if (order.reference) {
            parts.emplace_back(
                json::Object{{"inlineData", json::Object{{"mimeType", order.reference->mediaType},
                                                         {"data", encodeBase64(order.reference->bytes)}}}});
        }
        const json::Object body{
            {"contents", json::Array{json::Object{{"parts", std::move(parts)}}}},
            {"generationConfig", json::Object{{"responseModalities", json::Array{"TEXT", "IMAGE"}}}}};
        const json::Value answer = TRY(post(ctx, order.model, "generateContent", body));
        // Text parts may come before the picture, so parts without data are skipped and the first
        // one with data is decoded.
        for (const json::Value& candidate : answer["candidates"].elements()) {
            for (const json::Value& part : candidate["content"]["parts"].elements()) {
                const json::Value& picture = part["inlineData"];
                if (picture["data"].text().empty()) continue;
                return decodePicture(picture["data"].text(), picture["mimeType"].text());
            }
        }
        return api().failure(Kind::blocked, 0, "no picture in the answer (filtered or text only)");
    }
};

}  // namespace

std::unique_ptr<Studio> googleStudio(const config::ProviderBlock& settings) {
    return std::make_unique<Google>(settings);
}

}  // namespace orvane::imagegen
