#pragma once

#include <string_view>

#include "json/value.h"
#include "outbound/client.h"

namespace orvane::sso {

inline constexpr size_t maxReplySize = 1 * MiB;
/// For all that a provider is asked while a person waits.
inline constexpr Duration providerLimit = 30s;

/// An absolute http or https address.
Result<Url> parseEndpoint(std::string_view text);

/// `endpoint` with `query` after the parameters that it has already.
std::string withQuery(Url endpoint, const Query& query);

/// A GET of something that a provider publishes, following redirects.
outbound::Request documentRequest(Url url, size_t maxSize);

/// Fails unless the answer is a success.
Result<json::Value> fetchJson(const Context& ctx, const outbound::Client& http, const Url& url);

}  // namespace orvane::sso
