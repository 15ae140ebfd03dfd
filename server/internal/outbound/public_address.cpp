/*
 * Decides whether an address can belong to a single host on the public internet, by ruling out
 * reserved ranges, and turns a refusal into an error.
 */
#include "outbound/public_address.h"

namespace orvane::outbound {

bool isPublic(const IpAddress& address) {
    const bool unspecified = address.isIn("0.0.0.0", 32) || address.isIn("::", 128);
    const bool manyHosts =
        address.isIn("255.255.255.255", 32) || address.isIn("224.0.0.0", 4) || address.isIn("ff00::", 8);
    const bool linkLocal = address.isIn("169.254.0.0", 16) || address.isIn("fe80::", 10);
    const bool shared = address.isIn("100.64.0.0", 10);
    return !(unspecified || manyHosts || linkLocal || shared || address.isLoopback() || address.isPrivate());
}

Result<> refusePrivate(const IpAddress& address, uint16_t port) {
    if (isPublic(address)) return {};
    return Error(errNotPublic, "address " + joinHostPort(address.text(), std::to_string(port)) + " is not public");
}

}  // namespace orvane::outbound
