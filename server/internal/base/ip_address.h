#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace orvane {

/// An IPv4 or IPv6 address. An IPv4-mapped IPv6 address is the IPv4 address that it maps.
class IpAddress {
public:
    /// No port, brackets or zone.
    static std::optional<IpAddress> parse(std::string_view text);
    static std::optional<IpAddress> of(const sockaddr* address);

    bool isV4() const;
    bool isLoopback() const;
    /// 10/8, 172.16/12, 192.168/16 and fc00::/7.
    bool isPrivate() const;
    /// Whether the address lies in the network `first`/`prefixLength`, given in its own family's terms.
    bool isIn(std::string_view first, unsigned prefixLength) const;
    std::string text() const;

    bool operator==(const IpAddress&) const = default;

private:
    static IpAddress fromV4(const void* fourBytes);
    std::array<uint8_t, 16> bytes_{};
};

struct HostPort {
    std::string host;
    std::string port;
};

/// Splits "host:port" or "[v6]:port"; either half may be empty.
std::optional<HostPort> splitHostPort(std::string_view address);
std::string joinHostPort(std::string_view host, std::string_view port);
/// Whether the text is a port's number in digits, from 0 to 65535.
bool isPortNumber(std::string_view digits);
/// Whether the text is a port that a client can dial: `isPortNumber`, but not 0.
bool isDialablePort(std::string_view digits);
/// `splitHostPort` of an address to listen on, whose port is digits from 0 to 65535 (0 for any free one); an empty
/// host is every address.
std::optional<HostPort> splitListenAddress(std::string_view address);

}  // namespace orvane
