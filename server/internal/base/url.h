#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace orvane {

/// A URL or a relative reference. Check these fields and dial this same value: `text` is made from
/// them, so no second parser can read it differently.
struct Url {
    std::string scheme;                   ///< Lower case.
    std::optional<std::string> userInfo;  ///< Still escaped.
    std::string hostname;                 ///< As written, without the brackets of an IPv6 address.
    std::string port;                     ///< Digits; empty when none is written.
    std::string rawPath;                  ///< Still escaped.
    std::string rawQuery;                 ///< Still escaped, without the "?".
    std::string fragment;                 ///< Still escaped, without the "#".

    /// Refuses control characters and malformed hosts. Other stray bytes after the host are escaped as a
    /// browser would, and an international host name becomes its ASCII form. The error never quotes
    /// the text, which may hold a secret.
    static Result<Url> parse(std::string_view text);

    /// Where `reference`, found at this address, points.
    Result<Url> resolve(std::string_view reference) const;

    bool isAbsolute() const { return !scheme.empty() && !hostname.empty(); }
    /// Absolute, with the scheme http or https.
    bool isHttp() const { return (scheme == "http" || scheme == "https") && !hostname.empty(); }

    /// Whether the URL names no port, which is its scheme's, or one that a client can dial: from 1 to 65535.
    bool hasDialablePort() const;
    /// The host name with its port, as written.
    std::string host() const;
    /// "scheme://host".
    std::string origin() const;
    std::string path() const;
    std::string text() const;
};

/// The names and values of a query string or a form, in order.
class Query {
public:
    using Pair = std::pair<std::string, std::string>;

    Query() = default;
    Query(std::initializer_list<Pair> pairs) : pairs_(pairs) {}
    /// Pairs with a broken escape are left out.
    static Query parse(std::string_view text);

    /// The first value of `name`; empty when there is none.
    std::string get(std::string_view name) const;
    bool has(std::string_view name) const;
    void add(std::string name, std::string value);
    void set(std::string name, std::string value);
    void remove(std::string_view name);
    const std::vector<Pair>& pairs() const { return pairs_; }

    /// Sorted by name and escaped with `urlEscape`.
    std::string encode() const;

private:
    std::vector<Pair> pairs_;
};

/// Escapes a query value: letters, digits and "-_.~" stay, and a space becomes "+".
std::string urlEscape(std::string_view text);
/// Escapes every byte but letters, digits, "-_.~" and those in `keep`.
std::string percentEncode(std::string_view text, std::string_view keep = {});
/// Escapes a decoded path, keeping its slashes.
std::string escapePath(std::string_view path);
/// Undoes percent escapes; none when one is broken.
std::optional<std::string> percentDecode(std::string_view text);

/// With one leading slash and without ".", ".." and empty segments. A trailing slash stays.
std::string cleanPath(std::string_view path);

}  // namespace orvane
