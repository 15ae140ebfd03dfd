/*
 * Carries out a request of an app: finds the manifest's rule for the address, tries the cache,
 * spends the hourly allowance, sends the request with the secrets filled in, and turns the answer
 * into text or a data address. `fetch` repeats these steps for each redirect, so a new host needs
 * a rule of its own and gets only the secrets which that rule names. Text has the token and the
 * app's secrets hidden before it is returned or cached. `mutex_` guards the cache and the map of
 * limiters, and is not held during an exchange.
 */
#include "apps/fetcher.h"

#include <fmt/core.h>

#include <queue>
#include <set>

#include "base/log.h"
#include "base/text.h"

namespace orvane::apps {
namespace {

// Up to 4 requests go out for one fetch: the first and three redirects. A fourth redirect is
// refused.
constexpr int maxRedirects = 3;
constexpr size_t maxAnswerSize = 12 * MiB;
// Measured on what is returned. Base64 grows a picture by a third, so one of 192 KiB already fills
// the limit and its prefix takes it over.
constexpr size_t maxCachedSize = 256 * KiB;
constexpr size_t maxCacheEntries = 500;

/// "X-Api-Key" for "x-api-key".
std::string canonicalHeaderName(std::string_view name) {
    Names words;
    for (const std::string_view word : split(name, "-")) {
        words.push_back(word.empty() ? "" : toUpper(word.substr(0, 1)) + toLower(word.substr(1)));
    }
    return join(words, "-");
}

/// The token goes in last, so that nothing in it is taken for a placeholder.
Result<std::string> fillHeader(std::string_view value, const App& app, std::string_view token) {
    if (value.contains(accountPlaceholder) && token.empty()) return errAccountNotConnected;
    Names pieces;
    // Secrets are filled in piece by piece and the token joins the pieces: "Bearer " followed by
    // the placeholder splits into "Bearer " and "", which the token "T" joins to "Bearer T".
    for (const std::string_view piece : split(value, accountPlaceholder)) {
        pieces.push_back(TRY(fillSecrets(piece, app.secrets)));
    }
    return join(pieces, token);
}

Result<outbound::Request> build(const App& app, const NetworkRule& rule, const Request& request, const Url& url,
                                const std::string& method) {
    outbound::Request outgoing{.method = method, .url = url, .maxBodySize = maxAnswerSize};
    // A redirect turns the method into GET, so the body goes no further than the first address.
    if (method == "POST") outgoing.body = request.body;
    if (!rule.query.empty()) {
        Query query = Query::parse(url.rawQuery);
        for (const auto& [name, value] : rule.query) query.set(name, TRY(fillSecrets(value, app.secrets)));
        outgoing.url.rawQuery = query.encode();
    }
    for (const auto& [name, value] : request.headers) {
        if (!equalAsciiFold(name, "Accept") && !equalAsciiFold(name, "Content-Type")) continue;
        outgoing.headers.set(canonicalHeaderName(name), value);
    }
    for (const auto& [name, value] : rule.headers) {
        // Set after the app's own headers and in the same spelling, so that names differing only
        // in case meet in one header.
        outgoing.headers.set(canonicalHeaderName(name), TRY(fillHeader(value, app, request.account)));
    }
    outgoing.headers.set("User-Agent", userAgent);
    // Checked last, to cover the filled-in secrets and the token as well as what the app sent.
    if (!outgoing.headers.isSafe()) return errHostNotInManifest;
    return outgoing;
}

/// A service may echo the query that it was sent, so what the server added is taken out again.
Result<Url> redirectTarget(const Url& from, std::string_view location, const NetworkRule& rule) {
    auto target = from.resolve(location);
    if (!target) return errHostNotInManifest;
    Query query = Query::parse(target->rawQuery);
    // With a rule that adds "key", a redirect to "/b?key=S&x=1" becomes "/b?x=1". The next `build`
    // adds whatever the rule of the new host asks for.
    for (const auto& [name, value] : rule.query) query.remove(name);
    target->rawQuery = query.encode();
    return target;
}

bool isPicture(std::string_view type) {
    // SVG is not among them and is no text type either, so `read` refuses it.
    return type == "image/png" || type == "image/jpeg" || type == "image/webp" || type == "image/gif";
}

bool isText(std::string_view type) {
    return type.empty() || type == "application/json" || type.ends_with("+json") || type.starts_with("text/");
}

Result<Response> read(outbound::Stream& answer, const App& app, const std::string& token) {
    std::string body;
    // An empty piece marks the end. `build` gave the client `maxAnswerSize` as the limit for the
    // whole body.
    for (std::string piece; !(piece = TRY(answer.read())).empty();) body += piece;

    Response response{answer.head().status, http::mediaType(answer.head().headers.get("Content-Type"))};
    if (isPicture(response.contentType)) {
        response.dataUrl = fmt::format("data:{};base64,{}", response.contentType, encodeBase64(body));
        return response;
    }
    if (!isText(response.contentType)) {
        log::info("app fetch: response type refused", {{"app", app.manifest.id}, {"type", response.contentType}});
        return errResponseTypeNotAllowed;
    }
    // The token may be empty; `hideSecrets` drops empty entries.
    Names secrets{token};
    for (const auto& [name, value] : app.secrets) secrets.push_back(value);
    response.text = hideSecrets(body, secrets);
    return response;
}

}  // namespace

std::string hideSecrets(std::string_view text, const Names& secrets) {
    std::set<std::string> forms(secrets.begin(), secrets.end());
    for (const std::string& secret : secrets) forms.insert(urlEscape(secret));
    // An empty form would be found at every position without moving on, and the loop below would
    // not end.
    forms.erase("");

    // One pass, taking the next occurrence of any form: replacing in turn would also match in "[hidden]".
    using Occurrence = std::pair<size_t, std::string_view>;
    // The earliest occurrence is on top. Each form has at most one entry, its next occurrence.
    std::priority_queue<Occurrence, std::vector<Occurrence>, std::greater<>> upcoming;
    const auto seek = [&](std::string_view form, size_t from) {
        if (const size_t at = text.find(form, from); at != std::string_view::npos) upcoming.emplace(at, form);
    };
    for (const std::string& form : forms) seek(form, 0);

    std::string shown;
    size_t done = 0;
    while (!upcoming.empty()) {
        const auto [at, form] = upcoming.top();
        upcoming.pop();
        // An occurrence that starts inside a hidden stretch only lengthens it. With "abc" and
        // "bcd" hidden, "abcdef" gives "[hidden]" at 0, then "bcd" at 1 moves `done` from 3 to 4,
        // and the result is "[hidden]ef".
        if (at >= done) shown.append(text.substr(done, at - done)).append("[hidden]");
        done = std::max(done, at + form.size());
        seek(form, at + form.size());
    }
    return shown.append(text.substr(done));
}

Result<Response> Fetcher::fetch(const Context& ctx, const App& app, const Request& request) {
    std::string method = request.method.empty() ? "GET" : toUpper(request.method);
    auto url = Url::parse(request.url);
    if (!url || (method != "GET" && method != "POST")) return errHostNotInManifest;

    for (int redirects = 0; redirects <= maxRedirects; ++redirects) {
        // Looked up again for each redirect, as the new address may be on another host or on none
        // that the manifest names.
        const NetworkRule& rule = *TRY(app.manifest.ruleFor(*url));
        // Made before `build` adds the rule's query, so the key holds none of the secrets filled
        // in there.
        const std::string key = app.manifest.id + ' ' + url->text();
        // The key doesn't name the person, so an answer obtained with someone's account must stay
        // out of the cache.
        const bool cacheable = method == "GET" && rule.cacheSeconds > 0 && !rule.usesAccount();
        if (auto cached = cacheable ? fromCache(key) : std::nullopt) return *std::move(cached);
        // Comes after the cache, so a cached answer costs nothing, while each redirect that is
        // followed spends again.
        TRY(spendAllowance(app, rule, request.person));

        auto answer = TRY(client_.open(ctx.withTimeout(request.limit), TRY(build(app, rule, request, *url, method))));
        const std::string_view location = answer.head().headers.get("Location");
        if (answer.head().status / 100 == 3 && !location.empty()) {
            url = TRY(redirectTarget(*url, location, rule));
            method = "GET";
            continue;
        }
        Response response = TRY(read(answer, app, request.account));
        // The key is that of the last address, so a redirect that led here is requested again next
        // time.
        if (cacheable && response.status == 200) toCache(key, response, rule);
        return response;
    }
    return errHostNotInManifest;
}

Result<> Fetcher::spendAllowance(const App& app, const NetworkRule& rule, std::string_view person) {
    if (rule.perHour == 0) return {};
    std::unique_lock lock(mutex_);
    // Elements of a map stay where they are when others are added, and none is erased, so the
    // reference holds after the lock is released.
    auth::RateLimiter& limiter =
        limiters_.try_emplace({rule.host, rule.perHour}, static_cast<size_t>(rule.perHour), 1h, clock_).first->second;
    lock.unlock();
    const std::string& id = app.manifest.id;
    // A person's own account is counted by app and person; without one, everybody who uses the app
    // shares one allowance.
    if (!limiter.allow(rule.usesAccount() ? fmt::format("{}:{}", id, person) : id)) return errHostLimitReached;
    return {};
}

std::optional<Response> Fetcher::fromCache(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto entry = cache_.find(key);
    if (entry == cache_.end()) return std::nullopt;
    if (clock_.monotonic() < entry->second.expires) return entry->second.response;
    cache_.erase(entry);
    return std::nullopt;
}

void Fetcher::toCache(const std::string& key, const Response& response, const NetworkRule& rule) {
    if (response.text.size() + response.dataUrl.size() > maxCachedSize) return;
    const std::lock_guard lock(mutex_);
    // Dropping everything bounds the memory without tracking age; the cost is that live entries
    // are fetched again.
    if (cache_.size() >= maxCacheEntries) cache_.clear();
    cache_[key] = {response, clock_.monotonic() + std::chrono::seconds(rule.cacheSeconds)};
}

}  // namespace orvane::apps
