/*
 * Answers the picture picker's calls: which services are set up, a stock photo search, fetching a
 * chosen photo, and generating a picture. The handlers share one Providers, where a null client
 * means that the service is off. Search, take and generate check in the same order: the service,
 * the verified account, the request itself, and last the person's allowance, so a malformed
 * request costs nothing. Provider failures are logged in detail and reach the person as a short
 * code and message.
 */
#include "app/media/media.h"
#include "app/media/providers.h"
#include "base/log.h"
#include "base/text.h"

namespace orvane::app {
namespace {

constexpr size_t maxQueryLength = 120;
constexpr size_t maxAddressSize = 2048;
constexpr int chosenPhotoWidth = 1600;

constexpr size_t maxPromptLength = 1000;
constexpr size_t maxReferenceSize = 6 * MiB;
// A picture of 8000 by 5000 is exactly at this limit and passes.
constexpr int64_t maxReferencePixels = 40'000'000;
constexpr int maxGeneratedWidth = 1600;
/// For reducing a picture and sending it, once it has been made.
constexpr Duration deliveryLimit = 120s;

constexpr ErrorKind errNoStock{
    "Stock photos aren't set up on this server. Ask your administrator to add a Pexels or Unsplash key.",
    "NOT_CONFIGURED"};

Result<json::Value> pickerFailure(const Call& call, const Error& error) {
    return stockFailure(call.user, error, "stock photos",
                        "Stock photos aren't working on this server right now. Tell your administrator.");
}

// Extra fields travel beside the picture's own three, which overwrite any of the same name.
json::Object pictureResult(const photos::Jpeg& picture, json::Object fields = {}) {
    fields["dataUrl"] = picture.dataUrl();
    fields["width"] = picture.size.width;
    fields["height"] = picture.size.height;
    return resultOf(std::move(fields));
}

Result<json::Value> status(Call& call, Providers& providers) {
    json::Object stock{{"available", providers.photos != nullptr}};
    // The source, and below it the provider and models, are present only when the service is, so a
    // client has to look at "available" first.
    if (providers.photos) stock["source"] = providers.photos->source();
    json::Object generation{{"available", providers.generator != nullptr}};
    if (providers.generator) {
        generation["provider"] = providers.generator->provider();
        generation["models"] = providers.generator->models(call.ctx);
    }
    return json::Object{{"stock", stock}, {"generation", generation}};
}

struct SearchRequest {
    std::string query, orientation;
};
BOOST_DESCRIBE_STRUCT(SearchRequest, (), (query, orientation))

struct SearchHit : photos::Credit {
    std::string id, thumb, url, trackUrl;
};
BOOST_DESCRIBE_STRUCT(SearchHit, (photos::Credit), (id, thumb, url, trackUrl))

Result<json::Value> search(Call& call, Providers& providers, const SearchRequest& request) {
    if (!providers.photos) return asErrorResult(errNoStock);
    TRY(requireVerified(call.user));
    // The collapsed text is what gets measured and what gets sent to the provider.
    const std::string query = collapseSpace(request.query);
    if (query.empty() || countCharacters(query) > maxQueryLength) {
        return errInvalid("Type what to look for (up to 120 characters).");
    }
    // The request is spent before the provider is asked and is not given back, so a search that
    // fails still counts.
    if (const auto spent = providers.spendPhotoRequests(call.user, 1); !spent) return asErrorResult(spent.error());

    const auto found = providers.photos->browse(call.ctx, query, request.orientation);
    if (!found) return pickerFailure(call, found.error());
    std::vector<SearchHit> hits;
    for (const auto& [photo, thumbnail] : *found) {
        // The values fill the Credit base first and then the fields in declared order. The last
        // four are all strings, so swapping two of them would compile without a word.
        hits.push_back({photo.credit, photo.id, thumbnail.dataUrl(), photo.urlFor(chosenPhotoWidth), photo.trackUrl});
    }
    return resultOf({{"photos", hits}});
}

struct TakeRequest {
    std::string url, trackUrl;
};
BOOST_DESCRIBE_STRUCT(TakeRequest, (), (url, trackUrl))

Result<json::Value> take(Call& call, Providers& providers, const TakeRequest& request) {
    if (!providers.photos) return asErrorResult(errNoStock);
    TRY(requireVerified(call.user));
    // The photo's own address is required, while trackUrl may be empty. Each may be up to 2048
    // bytes long.
    if (request.url.empty() || request.url.size() > maxAddressSize || request.trackUrl.size() > maxAddressSize) {
        return errInvalid("Invalid photo.");
    }
    // Taking a photo draws on the same allowance as searching: one search and one photo taken from
    // it spend two requests.
    if (const auto spent = providers.spendPhotoRequests(call.user, 1); !spent) return asErrorResult(spent.error());

    const auto picture = providers.photos->take(call.ctx, request.url, request.trackUrl);
    if (!picture) return pickerFailure(call, picture.error());
    return pictureResult(*picture);
}

struct GenerateRequest {
    std::string prompt, model, aspect, reference;
};
BOOST_DESCRIBE_STRUCT(GenerateRequest, (), (prompt, model, aspect, reference))

Result<imaging::Picture> referenceFrom(std::string_view dataUrl) {
    const Error unreadable = errInvalid("The current picture couldn't be read.");
    auto picture = imaging::decodeDataURL(dataUrl, maxReferenceSize, {"image/png", "image/jpeg", "image/webp"});
    if (!picture && picture.error().code() == "TOO_LARGE") {
        return errInvalid("The current picture is too large to send. Try a smaller one.");
    }
    if (!picture) return unreadable;
    // The byte limit does not bound the dimensions, because a small compressed file can unfold
    // into a huge picture, so the pixels are checked separately.
    const auto size = imaging::measure(picture->bytes);
    if (!size || size->pixels() > maxReferencePixels) return unreadable;
    return picture;
}

// Builds the order from the request, or refuses it before any allowance or slot is used. The cheap
// checks of prompt and model come before the reference is decoded.
Result<imagegen::Order> orderFrom(const Context& ctx, imagegen::Client& generator, const GenerateRequest& request) {
    imagegen::Order order{.model = request.model, .prompt = std::string(trim(request.prompt))};
    if (order.prompt.empty() || countCharacters(order.prompt) > maxPromptLength) {
        return errInvalid("Describe the picture in up to 1,000 characters.");
    }
    if (!generator.has(ctx, order.model)) return errInvalid("Choose one of the listed models.");
    // An empty reference means that the picture is made from the prompt alone.
    if (!request.reference.empty()) {
        if (!imagegen::canReference(order.model)) {
            return errInvalid(
                "This model can't work from the current picture. Choose a model that can, or leave the picture out.");
        }
        order.reference = TRY(referenceFrom(request.reference));
    }
    // Any other value, the empty string included, leaves the aspect that Order starts with.
    if (request.aspect == "landscape") order.aspect = imagegen::Aspect::landscape;
    if (request.aspect == "portrait") order.aspect = imagegen::Aspect::portrait;
    return order;
}

json::Object generationFailure(provider::Kind kind) {
    using enum provider::Kind;
    // A configuration fault and the default share the code PROVIDER_ERROR, so only the message
    // tells them apart. The default also serves makePicture when the finished picture cannot be
    // read.
    switch (kind) {
        case busy: return errorResult("BUSY", "The image service is busy. Try again in a moment.");
        case config:
            return errorResult("PROVIDER_ERROR",
                               "Picture generation isn't working on this server right now. Tell your administrator.");
        case blocked:
            return errorResult("BLOCKED",
                               "The image service wouldn't make that picture. Try describing it differently.");
        case timeout: return errorResult("TIMEOUT", "The picture took too long. Try a simpler description.");
        default: return errorResult("PROVIDER_ERROR", "Couldn't make that picture. Please try again.");
    }
}

// Has the picture made, reduces it to at most 1600 pixels wide and answers with it and the model's
// name. The caller has to hold a slot and have raised the write limit already, as this is where
// the long wait happens.
Result<json::Value> makePicture(Call& call, const imagegen::Client& generator, const imagegen::Order& order) {
    const auto made = generator.generate(call.ctx, order);
    if (!made) {
        const auto failure = provider::failureOf(made.error());
        // An error that did not come from the provider goes back as it is, without being logged or
        // reworded here.
        if (!failure) return made.error();
        log::error("image generation", {{"user", call.user.id},
                                        {"model", order.model},
                                        {"kind", nameOf(failure->kind)},
                                        {"status", failure->status},
                                        {"detail", failure->detail}});
        return generationFailure(failure->kind);
    }
    const auto picture = photos::downscale(call.ctx, made->bytes, maxGeneratedWidth);
    if (picture) return pictureResult(*picture, {{"model", order.model}});
    // Reducing also fails when the call itself has ended. That error is returned first, so only a
    // picture that really could not be read is logged as UNREADABLE.
    TRY(call.ctx.check());
    log::error("image generation",
               {{"user", call.user.id}, {"model", order.model}, {"kind", "UNREADABLE"}, {"detail", picture.error()}});
    return generationFailure(provider::Kind::failed);
}

Result<json::Value> generate(Call& call, Providers& providers, const GenerateRequest& request) {
    if (!providers.generator) {
        return errorResult(
            "NOT_CONFIGURED",
            "Picture generation isn't set up on this server. Ask your administrator to add an image model key.");
    }
    TRY(requireVerified(call.user));
    // The order is checked before the limiter is asked, so an empty prompt or an unknown model
    // uses up none of the hourly allowance.
    const imagegen::Order order = TRY(orderFrom(call.ctx, *providers.generator, request));
    if (!providers.generationLimiter.allow("imagegen:" + call.user.id)) {
        return errorResult("RATE_LIMITED", "You've made your pictures for now. Try again in a little while.");
    }
    // The slot is held until this function returns, which covers reducing the picture as well as
    // waiting for the provider. Providers has four slots, so a fifth simultaneous call is turned
    // away at once and does not queue.
    const Slots::Slot slot = providers.generations.tryAcquire();
    if (!slot) return errorResult("BUSY", "Lots of pictures are being made right now. Try again in a moment.");

    // The provider may be allowed longer than a response is, and the picture is paid for either way.
    call.response.setWriteLimit(providers.generator->timeout() + deliveryLimit);
    return makePicture(call, *providers.generator, order);
}

}  // namespace

void registerImages(Server& server, const std::shared_ptr<Providers>& providers) {
    handle(server, "Images.status", providers, status);
    handle(server, "Images.search", providers, search);
    handle(server, "Images.take", providers, take);
    handle(server, "Images.generate", providers, generate);
}

}  // namespace orvane::app
