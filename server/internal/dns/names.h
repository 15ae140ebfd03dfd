#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/ip_address.h"

/// The rules for host names, by the public suffix list that libpsl was built with.
namespace orvane::dns {

/// In lower case, without a port and without one trailing dot.
std::string hostOf(std::string_view text);
/// `hostOf` for a URL's host; empty when the URL cannot be read.
std::string hostnameOf(std::string_view url);

/// Whether the text is a DNS name, in any case: labels of letters, digits and inner hyphens, of at most 63 bytes
/// each and 253 in all, with one trailing dot or none. An IP address is not one.
bool isHostName(std::string_view text);

/// `splitListenAddress` of an address whose host is a DNS name, an IP address or none, which is every address.
std::optional<HostPort> listenAddress(std::string_view address);

/// Whether the name lies below a top-level domain that ICANN manages.
bool publicName(std::string_view name);

/// Whether the name is itself a suffix of ICANN's part of the list, such as "com" or "co.uk", below which anyone may
/// register a name.
bool isIcannSuffix(std::string_view name);

/// The public suffix and one more label; empty for a name that is itself a public suffix.
std::string registrableDomain(const std::string& name);

/// The ASCII form of a domain that a person typed or pasted as a URL; none unless somebody could own it.
std::optional<std::string> cleanDomain(std::string_view input);

}  // namespace orvane::dns
