/*
 * Decodes app manifests from JSON and checks them, stopping at the first broken rule: the listing,
 * file names, permissions, secrets, OAuth and network rules. The lookups rely on what passed, as
 * `ruleFor` does on there being one rule for a host. `checkFiles` goes on to compare a manifest
 * with the files of its package, through a reader that the caller supplies. The helpers at the
 * end, for file names, types, ids and versions, set the terms on which the catalogue loads and
 * serves packages, and `fillSecrets` is what the fetcher uses to put secrets into a request.
 */
#include "apps/manifest.h"

#include <fmt/core.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "base/files.h"
#include "base/matches.h"
#include "base/text.h"
#include "imaging/picture.h"

namespace orvane::apps {
namespace {

constexpr std::string_view appCategories[] = {"photos", "graphics", "ai",           "text",
                                              "data",   "publish",  "productivity", "other"};
constexpr std::string_view appPermissions[] = {"design:addImage",    "design:replaceImage", "design:readSelection",
                                               "design:shareImages", "design:sendVideo",    "design:addEmbed"};
// In lower case, because `isAddedHeader` lowers a name before it looks here.
constexpr std::string_view addedHeaders[] = {"accept", "x-api-key", "content-type", "authorization"};
// Parameters that carry the OAuth exchange itself, which a manifest may not set through `params`.
constexpr std::string_view reservedParams[] = {
    "scope",         "state",         "client_id",      "redirect_uri",
    "client_secret", "response_type", "code_challenge", "code_challenge_method"};
// Also the list of what an app can serve: a file with another ending, such as ".jpeg", has no type
// and is refused.
constexpr std::pair<std::string_view, std::string_view> contentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
    {".woff2", "font/woff2"},
};

constexpr size_t maxLinkSize = 300;
constexpr size_t maxOAuthUrlSize = 500;
constexpr size_t maxScopes = 50;
constexpr size_t maxParams = 10;
constexpr int64_t maxCacheSeconds = 86400;

// These patterns are applied with `FullMatch`, so they need no anchors. An id has 2 to 40
// characters.
const RE2 appIdPattern("[a-z][a-z0-9-]{1,39}");
const RE2 appVersionPattern(R"(\d{1,6}\.\d{1,6}\.\d{1,6})");
const RE2 secretNamePattern("[A-Z][A-Z0-9_]{0,63}");
const RE2 hostPattern(R"(([a-z0-9]([a-z0-9-]*[a-z0-9])?\.)+[a-z]{2,})");
const RE2 queryNamePattern("[A-Za-z][A-Za-z0-9_-]{0,63}");
// Captures the name alone. `fillSecrets` counts on that when it steps back over the opening.
const RE2 secretPlaceholderPattern(R"(\{\{secret:([^}]*)\}\})");
// Captures the whole placeholder, whatever it names, so that `validateAccountUse` can refuse one
// that is not exactly the known one.
const RE2 accountPlaceholderPattern(R"((\{\{account:[^}]*\}\}))");

bool isAmong(std::string_view word, const auto& words) { return std::ranges::find(words, word) != std::end(words); }

/// A broken rule, whose message holds the values in quotes.
template <class... Values>
Error broken(std::string_view message, const Values&... values) {
    // The message is checked only at run time: it must not have more pairs of braces than there
    // are values, or fmt throws.
    return Error(fmt::format(fmt::runtime(message), quote(values)...));
}

bool isPlainHttps(const Url& url) { return url.scheme == "https" && !url.hostname.empty() && !url.userInfo; }

bool validLink(std::string_view text) {
    // The links are optional, so an empty one passes.
    if (text.empty()) return true;
    const auto url = Url::parse(text);
    return text.size() <= maxLinkSize && url && isPlainHttps(*url);
}

bool validOAuthUrl(std::string_view text) {
    const auto url = Url::parse(text);
    return text.size() <= maxOAuthUrlSize && url && isPlainHttps(*url) && url->fragment.empty() &&
           RE2::FullMatch(url->host(), hostPattern);
}

bool isAddedHeader(std::string_view name) {
    const std::string lower = toLower(name);
    // The ending admits headers that choose a version of a service, such as "Api-Version".
    return isAmong(lower, addedHeaders) || lower.ends_with("-version");
}

Result<> validateListing(const Manifest& manifest) {
    if (!isAppId(manifest.id)) return Error("id must be lowercase letters, digits and hyphens");
    if (!RE2::FullMatch(manifest.version, appVersionPattern)) return Error("version must look like 1.2.3");
    if (manifest.name.empty() || countCharacters(manifest.name) > 60) return Error("name must be 1 to 60 characters");
    if (manifest.developer.empty() || countCharacters(manifest.developer) > 80) {
        return Error("developer must be 1 to 80 characters");
    }
    if (countCharacters(manifest.description) > 500) return Error("description is over 500 characters");
    if (countCharacters(manifest.whatsNew) > 500) return Error("whatsNew is over 500 characters");
    // An empty category passes, as the category is optional.
    if (!manifest.category.empty() && !isAmong(manifest.category, appCategories)) {
        return broken("unknown category {}", manifest.category);
    }
    if (manifest.screenshots.size() > 6) return Error("at most 6 screenshots");
    if (!validLink(manifest.website) || !validLink(manifest.support) || !validLink(manifest.privacy)) {
        return Error("website, support and privacy must be https addresses");
    }
    return {};
}

Result<> validateFiles(const Manifest& manifest) {
    if (!validFile(manifest.entry) || !manifest.entry.ends_with(".html")) {
        return Error("entry must be an HTML file in the package");
    }
    if (!manifest.icon.empty() && !validFile(manifest.icon)) return Error("icon must be a file in the package");
    // An icon is served among the app's files, which are only those of known types.
    if (!manifest.icon.empty() && !contentTypeOf(manifest.icon).starts_with("image/")) {
        return broken("bad icon {}", manifest.icon);
    }
    for (const std::string& path : manifest.screenshots) {
        // A screenshot must have a picture's ending here; what its bytes hold is checked later, by
        // `checkFiles`.
        if (!validFile(path) || !contentTypeOf(path).starts_with("image/")) return broken("bad screenshot {}", path);
    }
    return {};
}

Result<> validateAccountUse(const Manifest& manifest, const NetworkRule& rule) {
    for (const auto& [name, value] : rule.headers) {
        for (const std::string_view placeholder : findAll(value, accountPlaceholderPattern)) {
            // A misspelled placeholder must fail here: `fillHeader` replaces only the exact one,
            // and would send the other as plain text.
            if (placeholder != accountPlaceholder || !manifest.oauth) {
                return Error(
                    fmt::format("header {} uses {}, which needs oauth in the manifest", quote(name), placeholder));
            }
            // The fetcher's cache is keyed by app and address, not by person, so a cached answer
            // could reach somebody else.
            if (rule.cacheSeconds > 0)
                return broken("{} can't use cacheSeconds with a person's own account", rule.host);
        }
    }
    return {};
}

Result<> validateOAuth(const Manifest& manifest) {
    // Runs before the return below, so that a manifest without oauth can't use the account
    // placeholder either.
    for (const NetworkRule& rule : manifest.network) TRY(validateAccountUse(manifest, rule));
    if (!manifest.oauth) return {};

    const OAuth& oauth = *manifest.oauth;
    if (!validOAuthUrl(oauth.authorizeUrl) || !validOAuthUrl(oauth.tokenUrl))
        return Error("oauth addresses must be https");
    // The empty word stands for a field that is not set, here and for `tokenFormat`.
    if (!isAmong(oauth.clientAuth, std::array{"", "body", "basic"})) {
        return Error(R"(oauth clientAuth must be "body" or "basic")");
    }
    if (!isAmong(oauth.tokenFormat, std::array{"", "form", "json"})) {
        return Error(R"(oauth tokenFormat must be "form" or "json")");
    }
    if (!oauth.style.empty() && oauth.style != "instagram") return Error(R"(oauth style must be "instagram" if set)");
    if (oauth.scopes.size() > maxScopes || oauth.params.size() > maxParams) {
        return Error("oauth has too many scopes or params");
    }
    // They must be declared like other secrets, since only declared names are given values from
    // the settings.
    if (!isAmong(clientIdSecret, manifest.secrets) || !isAmong(clientSecretSecret, manifest.secrets)) {
        return Error(fmt::format("oauth needs {} and {} in secrets", clientIdSecret, clientSecretSecret));
    }
    for (const auto& [name, value] : oauth.params) {
        if (isAmong(name, reservedParams)) return broken("oauth params can't set {}", name);
    }
    return {};
}

Result<> validateRule(const NetworkRule& rule, const std::set<std::string_view>& declared) {
    // Zero is valid for both: the fetcher then applies no hourly limit, or no cache.
    if (rule.perHour < 0 || rule.cacheSeconds < 0 || rule.cacheSeconds > maxCacheSeconds) {
        return broken("bad limits for {}", rule.host);
    }
    for (const auto& [name, value] : rule.headers) {
        if (!isAddedHeader(name)) return broken("header {} is not one an app may set", name);
        for (const std::string_view secret : findAll(value, secretPlaceholderPattern)) {
            // Only the declaration is checked. A declared secret without a value passes here and
            // fails when a request needs it.
            if (!declared.contains(secret)) return broken("header {} uses undeclared secret {}", name, secret);
        }
    }
    for (const auto& [name, value] : rule.query) {
        // The account placeholder is refused because a person's token may travel only in a header.
        if (!RE2::FullMatch(name, queryNamePattern) || value.contains(accountPlaceholder)) {
            return broken("query {} is not one an app may set", name);
        }
        for (const std::string_view secret : findAll(value, secretPlaceholderPattern)) {
            if (!declared.contains(secret)) return broken("query {} uses undeclared secret {}", name, secret);
        }
    }
    return {};
}

Result<> validateNetwork(const Manifest& manifest) {
    const std::set<std::string_view> declared(manifest.secrets.begin(), manifest.secrets.end());
    std::set<std::string_view> seen;
    for (const NetworkRule& rule : manifest.network) {
        // `insert` both checks for a repeat and records the host. As hosts are unique, the first
        // match in `ruleFor` is the only one.
        if (!RE2::FullMatch(rule.host, hostPattern) || !seen.insert(rule.host).second) {
            return broken("bad or repeated network host {}", rule.host);
        }
        TRY(validateRule(rule, declared));
    }
    for (const std::string& host : manifest.links) {
        if (!RE2::FullMatch(host, hostPattern)) return broken("bad link host {}", host);
    }
    return {};
}

/// Whether a picture holds what its name says. An SVG file is text, which has no signature of its own.
bool holdsItsKind(std::string_view path, std::string_view bytes) {
    const std::string_view type = contentTypeOf(path);
    if (type == "image/svg+xml") return isValidUtf8(bytes) && bytes.contains("<svg");
    // Compares the type found in the bytes with the one the name gives, so a PNG named "a.jpg"
    // fails.
    return imaging::detectMediaType(bytes) == type;
}

std::vector<int64_t> numbersOf(std::string_view version) {
    std::vector<int64_t> numbers;
    // A part that is not a number counts as 0. A validated version has at most six digits in each
    // part, far from overflowing.
    for (const std::string_view part : split(version, ".")) numbers.push_back(parseInteger(part).value_or(0));
    return numbers;
}

Error errOverFileSize(std::string_view path) {
    return Error(fmt::format("{} is over {} MiB, the most that a file may hold", path, maxFileSize / MiB));
}

}  // namespace

bool NetworkRule::usesAccount() const {
    return std::ranges::any_of(headers, [](const auto& header) { return header.second.contains(accountPlaceholder); });
}

// Names of secrets are checked before the rules that refer to them, so a malformed name is
// reported as such.
Result<> Manifest::validate() const {
    TRY(validateListing(*this));
    TRY(validateFiles(*this));
    for (const std::string& permission : permissions) {
        if (!isAmong(permission, appPermissions)) return broken("unknown permission {}", permission);
    }
    for (const std::string& secret : secrets) {
        if (!isSecretName(secret)) return broken("bad secret name {}", secret);
    }
    TRY(validateOAuth(*this));
    return validateNetwork(*this);
}

Names Manifest::hosts() const {
    Names all;
    for (const NetworkRule& rule : network) all.push_back(rule.host);
    return all;
}

Names Manifest::hotlinkHosts() const {
    Names marked;
    for (const NetworkRule& rule : network) {
        if (rule.hotlink) marked.push_back(rule.host);
    }
    // Keeps the order of the rules. A validated manifest gives no repeats, which
    // `Catalog::rebuild` needs, as it compares only with the hosts of earlier apps.
    return marked;
}

std::string Manifest::accountHost() const {
    // Empty without oauth, and also when the address can't be parsed.
    return oauth ? Url::parse(oauth->authorizeUrl).value_or(Url()).hostname : "";
}

Result<const NetworkRule*> Manifest::ruleFor(const Url& url) const {
    // Refuses other schemes, a user name in the address and an explicit port before the host is
    // compared.
    if (!isPlainHttps(url) || !url.port.empty()) return errHostNotInManifest;
    // The whole host must match: a rule for "example.com" doesn't cover "api.example.com".
    const auto rule = std::ranges::find(network, url.hostname, &NetworkRule::host);
    if (rule == network.end()) return errHostNotInManifest;
    // Points into `network`, so it is valid only as long as this manifest lives and its rules stay
    // unchanged.
    return &*rule;
}

bool Manifest::needsAccount(std::string_view address) const {
    // An address that can't be parsed becomes an empty one, which `ruleFor` refuses, so the answer
    // is false.
    const auto rule = ruleFor(Url::parse(address).value_or(Url()));
    return rule && (*rule)->usesAccount();
}

Result<Manifest> parseManifest(std::string_view text) {
    Manifest manifest = TRY(json::decode<Manifest>(text));
    TRY(manifest.validate());
    return manifest;
}

Result<Manifest> readManifest(std::string_view folder) {
    return parseManifest(TRY(readFile(fmt::format("{}/{}", folder, manifestFile))));
}

Result<std::string> fillSecrets(std::string_view text, const TextMap& secrets) {
    constexpr std::string_view opening = "{{secret:";
    constexpr std::string_view closing = "}}";
    std::string filled;
    // Up to here the text has been copied. What is filled in is not searched again, so a
    // placeholder inside a secret's value stays as it is.
    const char* copied = text.data();
    for (const std::string_view name : findAll(text, secretPlaceholderPattern)) {
        const auto secret = secrets.find(name);
        if (secret == secrets.end()) return Error(errSecretMissing).wrap(name);
        // The names are views into `text`, so their addresses give the positions. In
        // "key={{secret:API_KEY}}&v=1" the name starts at 13; stepping back 9 copies "key=", the
        // value follows, and copying goes on at 13 + 7 + 2 = 22 with "&v=1".
        filled.append(copied, name.data() - opening.size()).append(secret->second);
        copied = name.data() + name.size() + closing.size();
    }
    return filled.append(copied, text.data() + text.size());
}

Result<> checkFiles(const Manifest& manifest, std::string_view place, const FileSizes& sizes,
                    const PackageReader& read) {
    // Covers everything the package could serve, including files that the manifest doesn't name.
    for (const auto& [path, size] : sizes) {
        if (size > maxFileSize) return errOverFileSize(path);
    }
    Names pictures = manifest.screenshots;
    if (!manifest.icon.empty()) pictures.push_back(manifest.icon);
    Names named = pictures;
    // The entry goes first, so that its absence is reported before that of a picture.
    named.insert(named.begin(), manifest.entry);
    for (const std::string& path : named) {
        const auto file = read(path);
        if (!file) return Error(fmt::format("{} is named in the manifest but is not in the {}", path, place));
        // Must come before the look at the bytes, because a reader may leave them out for a file
        // over the limit, as the catalogue's does.
        if (file->size > maxFileSize) return errOverFileSize(path);
        // The entry is not a picture, so for it being there and within the limit is enough.
        if (std::ranges::count(pictures, path) > 0 && !holdsItsKind(path, file->bytes)) {
            return Error(fmt::format("{} does not hold the {} that its name says", path, contentTypeOf(path)));
        }
    }
    return {};
}

bool validFile(std::string_view path) {
    const std::string rooted = '/' + std::string(path);
    // A path must already be in its cleaned form. An empty one becomes "/" and fails on the final
    // slash; a name that merely begins with two dots, such as "..a.png", is refused too; and a
    // zero byte would cut the name short for the system.
    return cleanPath(rooted) == rooted && !rooted.ends_with('/') && !path.starts_with("..") && !path.contains('\0');
}

std::string_view contentTypeOf(std::string_view path) {
    for (const auto& [extension, type] : contentTypes) {
        if (path.size() < extension.size()) continue;
        // Compares endings without regard to case: the last four characters of "photo.JPG" match
        // ".jpg", which gives "image/jpeg".
        if (equalAsciiFold(path.substr(path.size() - extension.size()), extension)) return type;
    }
    // Callers take an empty type to mean that the file can't be served.
    return {};
}

bool isAppId(std::string_view text) { return RE2::FullMatch(text, appIdPattern); }
bool isSecretName(std::string_view text) { return RE2::FullMatch(text, secretNamePattern); }

// Compares number by number: 1.10.0 is newer than 1.9.0, since 10 exceeds 9, though as text it
// would come first. Equal versions are not newer, and "1.02.0" equals "1.2.0".
bool newer(std::string_view version, std::string_view than) { return numbersOf(version) > numbersOf(than); }

Names missing(const Names& list, const Names& known) {
    const std::set<std::string_view> had(known.begin(), known.end());
    Names lacking;
    // Keeps the order of `list`. A repeat within `list` itself stays, as only `known` is looked
    // at.
    std::ranges::copy_if(list, std::back_inserter(lacking), [&](const auto& entry) { return !had.contains(entry); });
    return lacking;
}

}  // namespace orvane::apps
