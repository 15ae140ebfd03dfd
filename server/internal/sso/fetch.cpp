/*
 * Builds the addresses and requests with which a sign-on provider is asked, and reads its JSON
 * replies under a size limit.
 */
#include "sso/fetch.h"

#include <fmt/core.h>

namespace orvane::sso {

Result<Url> parseEndpoint(std::string_view text) {
    Url url = TRY(Url::parse(text));
    if (!url.isHttp()) return Error("not an http or https address");
    return url;
}

std::string withQuery(Url endpoint, const Query& query) {
    // With a=1 already there, b=2 gives a=1&b=2; an endpoint without a query gets no leading "&".
    if (!endpoint.rawQuery.empty()) endpoint.rawQuery += '&';
    endpoint.rawQuery += query.encode();
    return endpoint.text();
}

outbound::Request documentRequest(Url url, size_t maxSize) {
    constexpr int maxRedirects = 10;
    return {.url = std::move(url), .maxBodySize = maxSize, .redirects = outbound::followRedirects(maxRedirects)};
}

Result<json::Value> fetchJson(const Context& ctx, const outbound::Client& http, const Url& url) {
    const outbound::Response response = TRY(http.fetch(ctx, documentRequest(url, maxReplySize)));
    // Checked before parsing, so an error page is reported by its status.
    if (!response.ok()) return Error(fmt::format("HTTP {}", response.status));
    return json::parse(response.body);
}

}  // namespace orvane::sso
