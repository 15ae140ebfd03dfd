#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/ip_address.h"

/// Lookups ask Cloudflare's and then Google's public resolver, for 1.2 seconds each, and take the first answer
/// that holds anything: they see a new record sooner than a local cache does, and they see what visitors see.
/// The system's resolver has the last word. Safe from any thread; nothing is cached.
namespace orvane::dns {

/// A name that does not exist, or has no such record, gives an empty list. A failure means "not known".
Result<std::vector<IpAddress>> lookupHost(const Context& ctx, std::string_view name);

/// The same for TXT records, each with its pieces joined.
Result<std::vector<std::string>> lookupTXT(const Context& ctx, std::string_view name);

}  // namespace orvane::dns
