#pragma once

#include <cstdint>

#include "base/ip_address.h"
#include "base/result.h"

namespace orvane::outbound {

inline constexpr ErrorKind errNotPublic{"address is not public"};

/// False for this machine, private and link-local networks, shared address space and whatever is not
/// one host's address.
bool isPublic(const IpAddress& address);

/// Fails with `errNotPublic`, naming the address, unless it is public.
Result<> refusePrivate(const IpAddress& address, uint16_t port);

}  // namespace orvane::outbound
