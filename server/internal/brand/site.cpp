/*
 * Turns what a person typed into a URL and fetches it within fixed limits. parseAddress and
 * SiteClient::get both apply isAllowed, and get hands checkRedirect to the outbound client, so the
 * target of a redirect meets the same rule. The limits on scheme, port and user info therefore
 * hold on the way to a Resource, not only for its first URL.
 */
#include "brand/site.h"

#include <fmt/core.h>

#include <boost/beast/http/status.hpp>

#include "base/text.h"

namespace orvane::brand {
namespace {

constexpr size_t maxAddressSize = 2048;
constexpr int maxRedirects = 2;
constexpr Duration requestLimit = 30s;

// An empty port means the scheme's own. Either number passes with either scheme, so http on 443 is
// allowed.
bool isAllowed(const Url& url) {
    return url.isHttp() && !url.userInfo && (url.port.empty() || url.port == "80" || url.port == "443");
}

/// "404 Not Found".
std::string statusLine(int status) {
    const auto known = boost::beast::http::int_to_status(static_cast<unsigned>(status));
    if (known == boost::beast::http::status::unknown) return std::to_string(status);
    return fmt::format("{} {}", status, obsolete_reason(known));
}

Result<outbound::Redirect> checkRedirect(const Url& next, int count) {
    if (count > maxRedirects || !isAllowed(next)) return Error("redirect refused");
    return outbound::Redirect::follow;
}

}  // namespace

Result<Url> parseAddress(std::string_view typed) {
    const std::string text = (typed.contains("://") ? "" : "https://") + std::string(trim(typed));
    if (text.size() > maxAddressSize) return errBadAddress;
    auto url = Url::parse(text);
    // The dot is required, so a bare word such as localhost is refused even though it parses.
    if (!url || !url->hostname.contains('.') || !isAllowed(*url)) return errBadAddress;
    return url;
}

Result<Resource> SiteClient::get(const Context& ctx, const Url& url, size_t limit) const {
    if (!isAllowed(url)) return errBadAddress;
    outbound::Request request{.url = url,
                              .headers = {{"User-Agent", "Mozilla/5.0 (compatible; PictaloomBrandKit/1)"},
                                          {"Accept", "text/html,text/css,image/*,*/*;q=0.5"}},
                              .maxBodySize = limit,
                              .redirects = checkRedirect};
    outbound::Stream stream = TRY(http_.open(ctx.withTimeout(requestLimit), std::move(request)));
    if (const int status = stream.head().status; status != 200) return Error("status " + statusLine(status));
    outbound::Response response = TRY(stream.readPrefix());
    // A body cut at the limit is an error, so half a page or image never passes for the whole.
    if (response.truncated) return Error("too large");
    return Resource{std::move(response.body), http::mediaType(response.headers.get("Content-Type")),
                    std::move(response.url)};
}

}  // namespace orvane::brand
