/*
 * Splits URLs and query strings into fields, resolves references and writes the text back, with
 * the percent escaping both need. Url::parse cuts the text by one pattern, hands the authority to
 * readAuthority and escapes stray bytes in path, query and fragment, so their escapes are sound
 * from then on. Url::resolve sends the reference through that same parse, then fills its gaps from
 * the base. Query decodes on the way in and escapes on the way out, so its pairs hold plain text.
 */
#include "base/url.h"

#include <fmt/core.h>
#include <idn2.h>
#include <re2/re2.h>

#include <algorithm>

#include "base/encoding.h"
#include "base/handle.h"
#include "base/ip_address.h"
#include "base/text.h"

namespace orvane {
namespace {

constexpr ErrorKind errInvalidUrl{"invalid URL"};

/// Escapes what the URL grammar does not allow in a path, query or fragment, keeping sound escapes.
std::string escapeStrayBytes(std::string_view text) {
    std::string escaped;
    for (size_t i = 0; i < text.size(); ++i) {
        // A percent sign stays only before two hex digits: "%41" is kept, while "50%" becomes
        // "50%25".
        const bool startsEscape = text[i] == '%' && i + 2 < text.size() && decodeHex(text.substr(i + 1, 2));
        escaped += startsEscape ? "%" : percentEncode(text.substr(i, 1), "!$&'()*+,;=:@/?");
    }
    return escaped;
}

/// Escapes are refused: such a name would be checked as written and dialled decoded.
Result<std::string> asciiHostname(std::string name) {
    if (std::ranges::any_of(name, [](char c) { return (c & 0x80) != 0; })) {
        char* converted = nullptr;
        const int status = idn2_to_ascii_8z(name.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        const Handle<char, idn2_free> ascii(converted);
        if (status != IDN2_OK) return errInvalidUrl;
        name = ascii.get();
    }
    // With nothing to keep, percentEncode changes all but letters, digits and "-_.~", so a space,
    // a "%" or a second "@" makes the two differ.
    if (percentEncode(name) != name) return errInvalidUrl;
    return name;
}

Result<> readAuthority(std::string_view authority, Url& url) {
    // Latin1 matches byte by byte, so a host name in UTF-8 gets through to asciiHostname. An
    // address needs brackets, since in a bare name the first colon starts the port.
    static const RE2 pattern(R"(([\w.~!$&'()*+,;=:%-]*@)?(?:\[([^\]]*:[^\]]*)\]|([^:]*))(?::(\d*))?)", RE2::Latin1);
    std::string userInfo;
    std::string address;
    std::string name;
    if (!RE2::FullMatch(authority, pattern, &userInfo, &address, &name, &url.port)) return errInvalidUrl;
    if (!address.empty() && !IpAddress::parse(address)) return errInvalidUrl;
    if (!userInfo.empty()) url.userInfo = withoutSuffix(userInfo, "@");
    url.hostname = address.empty() ? TRY(asciiHostname(std::move(name))) : address;
    return {};
}

std::string withoutDotSegments(std::string_view path) {
    std::vector<std::string_view> kept;
    const auto segments = split(withoutPrefix(path, "/"), "/");
    for (const std::string_view segment : segments) {
        if (segment == ".." && !kept.empty()) kept.pop_back();
        if (segment != ".." && segment != ".") kept.push_back(segment);
    }
    // A final dot segment stands for a directory, so an empty last piece gives the closing slash:
    // "/a/b/.." becomes "/a/".
    if (segments.back() == "." || segments.back() == "..") kept.emplace_back();
    return '/' + join(kept, "/");
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
    // The pattern of RFC 3986, appendix B.
    static const RE2 pattern(R"((?:([A-Za-z][A-Za-z0-9+.-]*):)?(?://([^/?#]*))?([^?#]*)(?:\?([^#]*))?(?:#(.*))?)",
                             RE2::Latin1);
    Url url;
    std::string authority;
    if (std::ranges::any_of(text, isAsciiControl) ||
        !RE2::FullMatch(text, pattern, &url.scheme, &authority, &url.rawPath, &url.rawQuery, &url.fragment)) {
        return errInvalidUrl;
    }
    // A scheme starts with a letter, so "1x:y" has none; it is refused here rather than taken for
    // a relative path.
    if (url.scheme.empty() && splitOnce(url.rawPath, "/").before.contains(':')) return errInvalidUrl;
    TRY(readAuthority(authority, url));
    url.scheme = toLower(url.scheme);
    for (std::string* part : {&url.rawPath, &url.rawQuery, &url.fragment}) *part = escapeStrayBytes(*part);
    return url;
}

Result<Url> Url::resolve(std::string_view reference) const {
    Url target = TRY(parse(reference));
    if (target.scheme.empty() && target.hostname.empty()) {
        target.userInfo = userInfo;
        target.hostname = hostname;
        target.port = port;
        if (target.rawPath.empty()) {
            target.rawPath = rawPath;
            // A bare "?" clears the query, which the empty rawQuery alone could not tell from no
            // query at all.
            if (!reference.starts_with('?')) target.rawQuery = rawQuery;
        } else if (!target.rawPath.starts_with('/')) {
            // Replaces what follows the last slash: "../logo.png" at "/a/b/page" gives
            // "/a/b/../logo.png", tidied below to "/a/logo.png". Without a slash, npos + 1 wraps
            // to 0 and nothing is kept.
            target.rawPath = rawPath.substr(0, rawPath.rfind('/') + 1) + target.rawPath;
        }
    }
    if (target.scheme.empty()) target.scheme = scheme;
    if (!target.hostname.empty() && !target.rawPath.empty()) target.rawPath = withoutDotSegments(target.rawPath);
    return target;
}

bool Url::hasDialablePort() const { return port.empty() || isDialablePort(port); }

std::string Url::host() const {
    // Brackets keep the colons of an IPv6 address apart from the port's: "::1" with port 80 gives
    // "[::1]:80".
    return (hostname.contains(':') ? '[' + hostname + ']' : hostname) + (port.empty() ? "" : ':' + port);
}

std::string Url::origin() const { return scheme + "://" + host(); }

std::string Url::path() const { return percentDecode(rawPath).value_or(rawPath); }

std::string Url::text() const {
    std::string text = scheme.empty() ? "" : scheme + ':';
    if (!hostname.empty()) text += "//" + (userInfo ? *userInfo + '@' : "") + host();
    if (!hostname.empty() && !rawPath.empty() && !rawPath.starts_with('/')) text += '/';
    text += rawPath;
    if (!rawQuery.empty()) text += '?' + rawQuery;
    if (!fragment.empty()) text += '#' + fragment;
    return text;
}

Query Query::parse(std::string_view text) {
    Query query;
    for (const std::string_view piece : split(text, "&")) {
        const Halves pair = splitOnce(piece, "=");
        // Pluses become spaces before decoding, so that "%2B" still yields a real plus: "a+b%2Bc"
        // is read as "a b+c".
        auto name = percentDecode(replaceAll(pair.before, "+", " "));
        auto value = percentDecode(replaceAll(pair.after, "+", " "));
        if (!piece.empty() && name && value) query.add(*std::move(name), *std::move(value));
    }
    return query;
}

std::string Query::get(std::string_view name) const {
    const auto found = std::ranges::find(pairs_, name, &Pair::first);
    return found != pairs_.end() ? found->second : "";
}

bool Query::has(std::string_view name) const { return std::ranges::count(pairs_, name, &Pair::first) > 0; }

void Query::add(std::string name, std::string value) { pairs_.emplace_back(std::move(name), std::move(value)); }

// Drops every pair of that name and puts the new one last. The name is moved only after `remove`
// has read it.
void Query::set(std::string name, std::string value) {
    remove(name);
    add(std::move(name), std::move(value));
}

void Query::remove(std::string_view name) {
    std::erase_if(pairs_, [&](const Pair& pair) { return pair.first == name; });
}

std::string Query::encode() const {
    std::vector<Pair> sorted = pairs_;
    // Stable, so values that share a name keep their order.
    std::ranges::stable_sort(sorted, {}, &Pair::first);
    std::string text;
    for (const auto& [name, value] : sorted)
        text += (text.empty() ? "" : "&") + urlEscape(name) + '=' + urlEscape(value);
    return text;
}

std::string percentEncode(std::string_view text, std::string_view keep) {
    std::string escaped;
    for (const char c : text) {
        if (isAsciiAlphanumeric(c) || std::string_view("-_.~").contains(c) || keep.contains(c)) {
            escaped += c;
        } else {
            // Without the cast, a byte from 0x80 up would be negative where char is signed; "é"
            // becomes "%C3%A9".
            escaped += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return escaped;
}

// A plus in the text is already "%2B" when the kept spaces become pluses, so the two stay
// distinct.
std::string urlEscape(std::string_view text) { return replaceAll(percentEncode(text, " "), " ", "+"); }

std::string escapePath(std::string_view path) { return percentEncode(path, "/$&+,:;=@"); }

std::optional<std::string> percentDecode(std::string_view text) {
    std::string decoded;
    while (true) {
        const auto [plain, rest, found] = splitOnce(text, "%");
        decoded += plain;
        if (!found) return decoded;
        const auto byte = decodeHex(rest.substr(0, 2));
        if (!byte || byte->empty()) return std::nullopt;
        decoded += *byte;
        text = rest.substr(2);
    }
}

std::string cleanPath(std::string_view path) {
    std::string clean;
    for (const std::string_view segment : split(path, "/")) {
        if (segment == "..") {
            // A non-empty result starts with a slash, so rfind finds one; at the root, ".."
            // changes nothing.
            clean.resize(clean.empty() ? 0 : clean.rfind('/'));
        } else if (!segment.empty() && segment != ".") {
            clean.append("/").append(segment);
        }
    }
    // Unlike in withoutDotSegments, a final dot segment adds no slash: "/a/b/.." gives "/a", while
    // "/a//b/" gives "/a/b/".
    if (clean.empty() || path.ends_with('/')) clean += '/';
    return clean;
}

}  // namespace orvane
