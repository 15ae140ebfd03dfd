/*
 * Gives the assistant its web searches, page reads and stock photos. The two web calls pass
 * through admitLookup, which draws on one allowance per user, and turn a provider's failure into
 * an error result unless the call's own context has ended. Photos take another path: the provider
 * must be set up and the user verified, each frame is checked and turned into a want, the requests
 * are spent, and the pictures found are matched to the frames by position.
 */
#include "app/assistant/ask.h"
#include "base/log.h"
#include "base/text.h"

namespace orvane::app {
namespace {

constexpr size_t maxSearchLength = 400;
constexpr size_t maxAddressSize = 2048;

constexpr size_t maxWants = 8;
constexpr size_t maxExcluded = 100;
constexpr size_t maxWantIdSize = 64;
constexpr size_t maxWantQueryLength = 120;
constexpr int64_t minFrameSide = 16;
constexpr int64_t maxFrameSide = 4000;

// The limiter is asked last, so a server without a model or an unverified user uses up no lookup.
// Searches and page reads share the key "askweb:" plus the user's ID, and therefore one allowance.
// Callers run this before they check their input, so a refused query or address counts as a lookup
// too.
Result<> admitLookup(const User& user, Assistant& assistant) {
    if (!assistant.providers->model) return errAskNotConfigured;
    TRY(requireVerified(user));
    if (assistant.webLimiter.allow("askweb:" + user.id)) return {};
    return Error::refusal("RATE_LIMITED", "You've used your web lookups for now. Try again in a little while.");
}

struct WebSearchRequest {
    std::string query;
};
BOOST_DESCRIBE_STRUCT(WebSearchRequest, (), (query))

Result<json::Value> webSearch(Call& call, Assistant& assistant, const WebSearchRequest& request) {
    TRY(admitLookup(call.user, assistant));
    // The length is measured after spaces are collapsed, on the same text that goes to the
    // provider.
    const std::string query = collapseSpace(request.query);
    if (query.empty() || countCharacters(query) > maxSearchLength) return errInvalid("Invalid search.");
    if (!assistant.web.canSearch()) return errorResult("NOT_CONFIGURED", "Web search isn't set up on this server.");

    const auto hits = assistant.web.find(call.ctx, query);
    if (hits) return resultOf({{"results", *hits}});
    // A failure after the context has ended is returned as the context's error, and is neither
    // logged nor shown as a provider's fault.
    TRY(call.ctx.check());
    log::error("ask quenti web search", {{"user", call.user.id}, {"err", hits.error()}});
    return errorResult("PROVIDER_ERROR", "The search didn't work.");
}

struct FetchRequest {
    std::string url;
};
BOOST_DESCRIBE_STRUCT(FetchRequest, (), (url))

Result<json::Value> fetchPage(Call& call, Assistant& assistant, const FetchRequest& request) {
    TRY(admitLookup(call.user, assistant));
    // This limit counts bytes, unlike the one for searches, which counts characters.
    if (request.url.size() > maxAddressSize) return errInvalid("Invalid address.");

    const auto page = assistant.web.read(call.ctx, request.url);
    if (page) return resultOf({{"url", page->url}, {"title", page->title}, {"text", page->text}});
    TRY(call.ctx.check());
    // The reader's own error text goes to the client here, whereas a failed search gives a fixed
    // sentence and logs the cause.
    return errorResult("PROVIDER_ERROR", page.error().text());
}

struct Frame {
    std::string id, query;
    // Kept at 64 bits as received, so that wantFor can check the range before it narrows them to
    // int.
    int64_t width, height;
};
BOOST_DESCRIBE_STRUCT(Frame, (), (id, query, width, height))

struct PhotosRequest {
    std::vector<Frame> wants;
    std::vector<std::string> exclude;
};
BOOST_DESCRIBE_STRUCT(PhotosRequest, (), (wants, exclude))

struct FilledFrame : photos::Credit {
    std::string id, photoId, dataUrl;
    int width, height;
    // Stays false in what entryFor fills in. A frame without a photo is sent as a plain object
    // with just its id and missing set to true.
    bool missing = false;
};
BOOST_DESCRIBE_STRUCT(FilledFrame, (photos::Credit), (id, photoId, dataUrl, width, height, missing))

Result<photos::Want> wantFor(const Frame& frame) {
    // Both ends are included: sides of 16 and 4000 pass, 15 and 4001 don't.
    const auto fits = [](int64_t side) { return side >= minFrameSide && side <= maxFrameSide; };
    // Only the upper length is checked, so an empty query is let through.
    std::string query = collapseSpace(frame.query);
    if (frame.id.empty() || frame.id.size() > maxWantIdSize || countCharacters(query) > maxWantQueryLength ||
        !fits(frame.width) || !fits(frame.height)) {
        return errInvalid("Invalid photo request.");
    }
    // The casts lose nothing, since both sides are at most 4000 by now.
    return photos::Want{std::move(query), {static_cast<int>(frame.width), static_cast<int>(frame.height)}};
}

// Width and height are those of the picture found, not the ones the frame asked for.
json::Value entryFor(const Frame& frame, const std::optional<photos::Found>& found) {
    if (!found) return json::Object{{"id", frame.id}, {"missing", true}};
    const auto& [photo, picture] = *found;
    return FilledFrame{photo.credit, frame.id, photo.id, picture.dataUrl(), picture.size.width, picture.size.height};
}

Result<json::Value> findPhotos(Call& call, Assistant& assistant, const PhotosRequest& request) {
    Providers& providers = *assistant.providers;
    if (!providers.photos) {
        return errorResult(
            "NOT_CONFIGURED",
            "Photos aren't set up on this server. Ask your administrator to add a Pexels or Unsplash key.");
    }
    TRY(requireVerified(call.user));
    // The message below repeats maxWants as a plain 8, so the two have to change together.
    if (request.wants.empty() || request.wants.size() > maxWants || request.exclude.size() > maxExcluded) {
        return errInvalid("Ask for between 1 and 8 photos at a time.");
    }
    std::vector<photos::Want> wants;
    wants.reserve(request.wants.size());
    // Every frame is checked before anything is spent: with three frames of which the last is bad,
    // the whole request fails and no photo request is used.
    for (const Frame& frame : request.wants) wants.push_back(TRY(wantFor(frame)));
    // Spends one request for each want, so three frames cost three, whether or not a photo turns
    // up for each.
    TRY(providers.spendPhotoRequests(call.user, wants.size()));

    const auto found = providers.photos->find(call.ctx, wants, request.exclude);
    if (!found) {
        return stockFailure(call.user, found.error(), "ask quenti photos",
                            "Photos aren't working on this server right now. Tell your administrator.");
    }
    json::Array entries;
    // Wants were pushed in the order of the frames and the results are read by the same index, so
    // nothing may be skipped or reordered between the two loops. The frame's id is taken from the
    // request.
    for (size_t index = 0; index < wants.size(); ++index)
        entries.push_back(entryFor(request.wants[index], (*found)[index]));
    return resultOf({{"photos", std::move(entries)}});
}

}  // namespace

void registerAskLookups(Server& server, const std::shared_ptr<Assistant>& assistant) {
    handleAsk(server, "AskQuenti.webSearch", assistant, webSearch);
    handleAsk(server, "AskQuenti.fetchPage", assistant, fetchPage);
    handleAsk(server, "AskQuenti.findPhotos", assistant, findPhotos);
}

}  // namespace orvane::app
