/*
 * Searches the web through Brave or SearXNG, and reads single pages as plain text. `find` builds
 * the provider's request, decodes both answer shapes with one struct and merges them into a short
 * list of hits. `read` opens the address, checks status and media type before it takes the body,
 * then converts and shortens the text. Each call has its own time limit, and both kinds of body
 * share a size limit.
 */
#include "askquenti/web.h"

#include <fmt/core.h>

#include "base/text.h"
#include "html/plain_text.h"
#include "json/decode.h"

namespace orvane::askquenti {
namespace {

constexpr size_t maxBodySize = 3 * MiB;

constexpr std::string_view bravePublicBase = "https://api.search.brave.com";
constexpr Duration searchLimit = 15s;
constexpr int maxSearchRedirects = 10;
constexpr size_t maxHits = 8;

constexpr Duration pageLimit = 20s;
constexpr int maxPageRedirects = 2;
// Counted in characters, unlike `maxBodySize`, which is in bytes and applies before the markup is
// removed.
constexpr size_t maxTextLength = 16'000;

/// Brave calls the snippet "description", and SearXNG "content".
struct Entry {
    std::string title, url, description, content;
};
BOOST_DESCRIBE_STRUCT(Entry, (), (title, url, description, content))

struct Entries {
    std::vector<Entry> results;
};
BOOST_DESCRIBE_STRUCT(Entries, (), (results))

struct SearchAnswer : Entries {
    // SearXNG puts `results` at the top level, which the base struct reads; Brave puts them inside
    // `web`. Whichever list is absent should simply stay empty.
    Entries web;
};
BOOST_DESCRIBE_STRUCT(SearchAnswer, (Entries), (web))

std::string stripTags(std::string_view fragment) { return collapseSpace(html::plainText(fragment).text); }

// Takes one character at a time and keeps those that are valid, so a stray byte costs only itself
// and not the text after it. The loop ends because each step removes what it has looked at.
std::string dropInvalidUtf8(std::string_view text) {
    std::string valid;
    while (!text.empty()) {
        const std::string_view character = cutCharacters(text, 1);
        if (isValidUtf8(character)) valid += character;
        text.remove_prefix(character.size());
    }
    return valid;
}

/// A page whose type is missing or malformed is taken for HTML.
bool isHtml(std::string_view mediaType) {
    // "text" without a slash leaves the second half empty, which is no token, so it counts as
    // malformed and therefore as HTML.
    const Halves halves = splitOnce(mediaType, "/");
    const bool isWellFormed = http::isToken(halves.before) && http::isToken(halves.after);
    return !isWellFormed || mediaType == "text/html" || mediaType == "application/xhtml+xml";
}

std::string shortened(std::string text) {
    // The cut falls between characters, so none is split. Equal sizes mean that nothing was left
    // out, and then no note is added.
    const size_t kept = cutCharacters(text, maxTextLength).size();
    if (kept < text.size()) text.erase(kept).append("\n[The rest of the page was left out.]");
    return text;
}

}  // namespace

Result<std::vector<WebHit>> Web::find(const Context& ctx, std::string_view query) const {
    const auto response = TRY(searchClient_.fetchPrefix(ctx.withTimeout(searchLimit), TRY(searchRequest(query))));
    if (!response.ok()) return Error(fmt::format("search service answered {}", response.status));
    const auto answer = TRY(json::decode<SearchAnswer>(response.body));

    std::vector<WebHit> hits;
    const auto add = [&hits](const Entry& entry, std::string_view snippet) {
        // The limit has to be kept here too, since the SearXNG request names no count. Titles and
        // snippets may contain markup, which is stripped; the address is passed on as it came.
        if (hits.size() < maxHits) hits.push_back({stripTags(entry.title), entry.url, stripTags(snippet)});
    };
    for (const Entry& entry : answer.web.results) add(entry, entry.description);
    for (const Entry& entry : answer.results) add(entry, entry.content);
    return hits;
}

Result<outbound::Request> Web::searchRequest(std::string_view query) const {
    outbound::Request request{.headers = {{"Accept", "application/json"}},
                              .maxBodySize = maxBodySize,
                              .redirects = outbound::followRedirects(maxSearchRedirects)};
    if (search_.provider == "brave") {
        // A configured base address takes the place of the public one. SearXNG has no such
        // default, because each instance has its own address.
        const std::string_view base = search_.baseUrl.empty() ? bravePublicBase : search_.baseUrl;
        request.url =
            TRY(Url::parse(fmt::format("{}/res/v1/web/search?count={}&q={}", base, maxHits, urlEscape(query))));
        request.headers.add("X-Subscription-Token", search_.apiKey);
    } else if (search_.provider == "searxng") {
        request.url = TRY(Url::parse(fmt::format("{}/search?format=json&q={}", search_.baseUrl, urlEscape(query))));
    } else {
        return Error("no search provider");
    }
    return request;
}

Result<WebPage> Web::read(const Context& ctx, std::string_view address) const {
    auto url = Url::parse(trim(address));
    // Addresses of other schemes are turned down before any connection is made.
    if (!url || !url->isHttp()) return Error("that isn't a web address");
    auto stream = pageClient_.open(
        ctx.withTimeout(pageLimit),
        {.url = *std::move(url),
         .headers = {{"User-Agent", "Pictaloom/1.0 (page reader)"}, {"Accept", "text/html,text/plain;q=0.9"}},
         .maxBodySize = maxBodySize,
         .redirects = outbound::followRedirects(maxPageRedirects)});
    // The cause is dropped on purpose and replaced by fixed words, as the text may be shown to the
    // person or the model.
    if (!stream) return Error("the page couldn't be reached");
    if (!stream->head().ok()) return Error(fmt::format("the page answered {}", stream->head().status));
    const std::string type = http::mediaType(stream->head().headers.get("Content-Type"));
    // An image or a PDF is refused here, before its body is read. Other text types, such as
    // text/csv, are let through as plain text.
    if (!isHtml(type) && !type.starts_with("text/")) return Error("that address isn't a text page");

    const auto response = stream->readPrefix();
    if (!response) return Error("the page couldn't be read");
    // HTML goes through the converter, which also finds the title. Other text is kept as it stands
    // but for invalid bytes, and its title stays empty.
    html::PlainText page =
        isHtml(type) ? html::plainText(response->body) : html::PlainText{.text = dropInvalidUtf8(response->body)};
    return WebPage{response->url.text(), std::move(page.title), shortened(std::move(page.text))};
}

}  // namespace orvane::askquenti
