/*
 * Lists OpenAI's image models and makes pictures with them. An order without a reference goes as
 * JSON to the generations endpoint; one with a reference goes as a multipart form to the edits
 * endpoint. Both end in the same post, which adds the key, reads the answer and decodes the first
 * picture.
 */
#include <fmt/core.h>

#include "base/crypto.h"
#include "base/text.h"
#include "imagegen/studio.h"
#include "json/value.h"

namespace orvane::imagegen {
namespace {

// Serves both answers: a listing is read for id, a picture answer for b64_json.
struct Item {
    std::string id, b64_json;
};
BOOST_DESCRIBE_STRUCT(Item, (), (id, b64_json))

/// A list of models, or of pictures.
struct Answer {
    std::vector<Item> data;
};
BOOST_DESCRIBE_STRUCT(Answer, (), (data))

std::string sizeFor(const Order& order) {
    const bool isGpt = order.model.starts_with("gpt-image");
    // Models other than dall-e-3 and the gpt-image family get the square size whatever the aspect.
    if (order.aspect == Aspect::square || (!isGpt && order.model != "dall-e-3")) return "1024x1024";
    // A portrait order is "1024x1536" for gpt-image-1 and "1024x1792" for dall-e-3.
    const std::string longSide = isGpt ? "1536" : "1792";
    return order.aspect == Aspect::landscape ? longSide + "x1024" : "1024x" + longSide;
}

// The order must have a reference, which is dereferenced unchecked; generate calls this only then.
// The boundary must be the one named in the request's Content-Type.
std::string editForm(const Order& order, std::string_view boundary) {
    std::string form;
    const auto add = [&](std::string_view description, std::string_view content) {
        form += fmt::format("--{}\r\nContent-Disposition: form-data; {}\r\n\r\n", boundary, description);
        form.append(content).append("\r\n");
    };
    add(R"(name="model")", order.model);
    add(R"(name="prompt")", order.prompt);
    add(R"(name="n")", "1");
    add(R"(name="size")", sizeFor(order));
    const std::string& type = order.reference->mediaType;
    const std::string_view extension =
        type == "image/png" || type == "image/webp" ? withoutPrefix(type, "image/") : "jpg";
    // The part's own Content-Type rides in the description after a line break, because add closes
    // the headers with a blank line.
    add(fmt::format("name=\"image\"; filename=\"reference.{}\"\r\nContent-Type: {}", extension, type),
        order.reference->bytes);
    // The two dashes after the boundary mark the end of the form.
    return form + fmt::format("--{}--\r\n", boundary);
}

class OpenAI final : public Studio {
public:
    explicit OpenAI(const config::ProviderBlock& settings) : Studio(settings, "https://api.openai.com") {}

    Result<std::vector<std::string>> listModels(const Context& ctx) const override {
        const auto answer = TRY(api().fetchJSON<Answer>(ctx, base() + "/v1/models", {.headers = {authorization()}}));
        std::vector<std::string> ids;
        for (const Item& model : answer.data) {
            if (model.id.starts_with("gpt-image") || model.id.starts_with("dall-e")) ids.push_back(model.id);
        }
        return ids;
    }

    std::vector<std::string> fallbackModels() const override { return {"gpt-image-1", "dall-e-3"}; }

    Result<imaging::Picture> generate(const Context& ctx, const Order& order) const override {
        if (order.reference) {
            // Sixteen random bytes make 32 hex digits, fresh for each request, so the boundary
            // practically cannot occur inside the prompt or the picture.
            const std::string boundary = encodeHex(randomBytes(16));
            return post(ctx, "/v1/images/edits", "multipart/form-data; boundary=" + boundary,
                        editForm(order, boundary));
        }
        json::Object body{{"model", order.model}, {"prompt", order.prompt}, {"n", 1}, {"size", sizeFor(order)}};
        // The dall-e models answer with a link unless told otherwise, and post reads only
        // b64_json. The gpt-image models send base64 anyway and do not accept this parameter.
        if (order.model.starts_with("dall-e")) body["response_format"] = "b64_json";
        return post(ctx, "/v1/images/generations", "application/json", json::encode(body));
    }

private:
    http::Headers::Line authorization() const { return {"Authorization", "Bearer " + api().key()}; }

    Result<imaging::Picture> post(const Context& ctx, const char* path, std::string_view contentType,
                                  std::string_view body) const {
        const outbound::Request request{
            .method = "POST", .headers = {authorization(), {"Content-Type", contentType}}, .body = body};
        const auto answer = TRY(api().fetchJSON<Answer>(ctx, base() + path, request));
        // Checked before decoding, as front() on an empty list is undefined. One picture is asked
        // for, so the first is the whole answer.
        if (answer.data.empty() || answer.data.front().b64_json.empty()) {
            return api().failure(provider::Kind::failed, 0, "no picture in the answer");
        }
        return decodePicture(answer.data.front().b64_json);
    }
};

}  // namespace

std::unique_ptr<Studio> openAIStudio(const config::ProviderBlock& settings) {
    return std::make_unique<OpenAI>(settings);
}

}  // namespace orvane::imagegen
