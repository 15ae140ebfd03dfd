#include "base/ip_address.h"

#include <arpa/inet.h>
#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/result.h"
#include "base/text.h"

namespace orvane {
namespace {

constexpr std::array<uint8_t, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

}  // namespace

IpAddress IpAddress::fromV4(const void* fourBytes) {
    IpAddress address;
    std::memcpy(address.bytes_.data(), mappedPrefix.data(), mappedPrefix.size());
    std::memcpy(&address.bytes_[mappedPrefix.size()], fourBytes, 4);
    return address;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    if (text.contains('\0')) return std::nullopt;
    const std::string terminated(text);
    if (in_addr v4{}; inet_pton(AF_INET, terminated.c_str(), &v4) == 1) return fromV4(&v4);
    if (IpAddress v6; inet_pton(AF_INET6, terminated.c_str(), v6.bytes_.data()) == 1) return v6;
    return std::nullopt;
}

std::optional<IpAddress> IpAddress::of(const sockaddr* address) {
    if (address == nullptr) return std::nullopt;
    if (address->sa_family == AF_INET) return fromV4(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    if (address->sa_family != AF_INET6) return std::nullopt;
    IpAddress v6;
    std::memcpy(v6.bytes_.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, v6.bytes_.size());
    return v6;
}

bool IpAddress::isV4() const { return std::memcmp(bytes_.data(), mappedPrefix.data(), mappedPrefix.size()) == 0; }

bool IpAddress::isLoopback() const { return isIn("127.0.0.0", 8) || isIn("::1", 128); }

bool IpAddress::isPrivate() const {
    return isIn("10.0.0.0", 8) || isIn("172.16.0.0", 12) || isIn("192.168.0.0", 16) || isIn("fc00::", 7);
}

bool IpAddress::isIn(std::string_view first, unsigned prefixLength) const {
    const auto network = parse(first);
    INVARIANT(network.has_value());
    const unsigned bits = prefixLength + (network->isV4() ? 96 : 0);
    for (unsigned bit = 0; bit < bits; ++bit) {
        if (((bytes_[bit / 8] ^ network->bytes_[bit / 8]) & (0x80 >> bit % 8)) != 0) return false;
    }
    return true;
}

std::string IpAddress::text() const {
    std::array<char, INET6_ADDRSTRLEN> buffer{};
    return inet_ntop(isV4() ? AF_INET : AF_INET6, &bytes_[isV4() ? mappedPrefix.size() : 0], buffer.data(),
                     buffer.size());
}

std::optional<HostPort> splitHostPort(std::string_view address) {
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = address.substr(0, colon);
    if (host.starts_with('[') && host.ends_with(']')) {
        host = host.substr(1, host.size() - 2);
    } else if (containsAny(host, ":[]")) {
        return std::nullopt;
    }
    return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

bool isPortNumber(std::string_view digits) {
    if (!std::ranges::all_of(digits, isAsciiDigit)) return false;
    const auto port = parseInteger(digits);
    return port && *port <= UINT16_MAX;
}

bool isDialablePort(std::string_view digits) {
    return isPortNumber(digits) && digits.find_first_not_of('0') != digits.npos;
}

std::optional<HostPort> splitListenAddress(std::string_view address) {
    auto parts = splitHostPort(address);
    if (!parts || !isPortNumber(parts->port)) return std::nullopt;
    return parts;
}

std::string joinHostPort(std::string_view host, std::string_view port) {
    return host.contains(':') ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

}  // namespace orvane
