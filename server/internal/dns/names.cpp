/*
 * Normalises host names and judges them. What a person typed goes through `cleanDomain`: scheme
 * and path are cut off, `hostOf` drops the port and the trailing dot, `toAscii` converts the
 * labels and checks them, and the public suffix list decides whether somebody could register the
 * result. The order matters, since `publicName` refuses a trailing dot and the list is matched in
 * lower case.
 */
#include "dns/names.h"

#include <idn2.h>
#include <libpsl.h>
#include <re2/re2.h>

#include <algorithm>

#include "base/handle.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "base/url.h"

namespace orvane::dns {
namespace {

constexpr size_t maxNameSize = 253;

bool isHostLabel(std::string_view label) {
    // A first character, up to 61 inner ones and a last make at most 63, and a hyphen can stand at
    // neither end.
    static const RE2 pattern("[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?");
    return RE2::FullMatch(label, pattern);
}

std::optional<std::string> toAscii(const std::string& name) {
    char* converted = nullptr;
    // libidn2's own STD3 flag drops the characters that it should refuse, so the labels are checked here.
    const int status = idn2_to_ascii_8z(name.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    const Handle<char, idn2_free> ascii(converted);
    // The status comes first, because after a failed conversion there may be no string to split.
    if (status != IDN2_OK || !std::ranges::all_of(split(ascii.get(), "."), isHostLabel)) return std::nullopt;
    return ascii.get();
}

}  // namespace

std::string hostOf(std::string_view text) {
    std::string host = toLower(storableText(trim(text)));
    if (auto address = splitHostPort(host)) host = std::move(address->host);
    return std::string(withoutSuffix(host, "."));
}

bool isHostName(std::string_view text) {
    const std::string name = toLower(withoutSuffix(text, "."));
    return !name.empty() && name.size() <= maxNameSize && !IpAddress::parse(name) &&
           std::ranges::all_of(split(name, "."), isHostLabel);
}

std::optional<HostPort> listenAddress(std::string_view address) {
    auto parts = splitListenAddress(address);
    if (!parts || !(parts->host.empty() || isHostName(parts->host) || IpAddress::parse(parts->host)))
        return std::nullopt;
    return parts;
}

std::string hostnameOf(std::string_view url) {
    const auto parsed = Url::parse(url);
    return parsed ? hostOf(parsed->host()) : "";
}

bool publicName(std::string_view name) {
    const size_t lastDot = name.rfind('.');
    // A leading dot has to be refused here, as `lastDot - 1` would wrap around below.
    if (lastDot == std::string_view::npos || lastDot == 0 || name.ends_with('.') || IpAddress::parse(name))
        return false;
    // The list holds a few countries, such as "za", only through their second level.
    const std::string_view lastTwoLabels = name.substr(name.rfind('.', lastDot - 1) + 1);
    // In "example.co.za" the last dot is at 10 and the search from 9 finds the one at 7, which
    // gives "co.za". In "example.com" it finds none, and npos + 1 wraps to 0, so the whole name is
    // tried.
    return isIcannSuffix(name.substr(lastDot + 1)) || isIcannSuffix(lastTwoLabels);
}

bool isIcannSuffix(std::string_view name) {
    // Without the no-star flag libpsl would take any unknown last label for a suffix.
    return psl_is_public_suffix2(psl_builtin(), std::string(name).c_str(), PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE) != 0;
}

std::string registrableDomain(const std::string& name) {
    const char* domain = psl_registrable_domain(psl_builtin(), name.c_str());
    return domain != nullptr ? domain : "";
}

std::optional<std::string> cleanDomain(std::string_view input) {
    static const RE2 schemePattern("^[a-z][a-z0-9+.-]*://");
    std::string text = toLower(trim(input));
    RE2::Replace(&text, schemePattern, "");
    auto domain = toAscii(hostOf(text.substr(0, text.find_first_of("/?#"))));
    // The size is measured after the conversion, which can lengthen a name.
    if (!domain || domain->size() > maxNameSize || !publicName(*domain) || registrableDomain(*domain).empty()) {
        return std::nullopt;
    }
    return domain;
}

}  // namespace orvane::dns
