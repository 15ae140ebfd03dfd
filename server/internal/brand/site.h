#pragma once

#include <string>
#include <string_view>

#include "outbound/client.h"

/// Reading a company's brand from its web site.
namespace orvane::brand {

inline constexpr ErrorKind errBadAddress{"Enter a website address like https://example.com.", "INVALID_ARGUMENT"};

/// An address as a person types it; without a scheme it is https. Fails with `errBadAddress`.
Result<Url> parseAddress(std::string_view typed);

struct Resource {
    std::string body;
    std::string mediaType;  ///< Empty when the site names none.
    Url url;                ///< After redirects.
};

/// Fetches from public addresses on the standard ports only, through at most two redirects. Safe from any thread.
class SiteClient {
public:
    /// Fails on any status but 200, on more than `limit` bytes, and after 30 seconds.
    Result<Resource> get(const Context& ctx, const Url& url, size_t limit) const;

private:
    outbound::Client http_{outbound::publicTransport()};
};

}  // namespace orvane::brand
