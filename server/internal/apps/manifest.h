#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "base/url.h"
#include "json/decode.h"

/// An app is a folder of static files, described by the "manifest.json" at its top. The same rules hold
/// wherever it comes from; docs/writing-an-app.md explains them to its developer.
namespace orvane::apps {

inline constexpr ErrorKind errHostNotInManifest{"host not in the manifest"};
inline constexpr ErrorKind errSecretMissing{"a secret is missing"};

inline constexpr std::string_view manifestFile = "manifest.json";
inline constexpr std::string_view accountPlaceholder = "{{account:token}}";
inline constexpr std::string_view clientIdSecret = "OAUTH_CLIENT_ID";
inline constexpr std::string_view clientSecretSecret = "OAUTH_CLIENT_SECRET";
inline constexpr std::string_view previewPrefix = "preview-";
/// The most that one file of an app may hold. A larger one is never served.
inline constexpr size_t maxFileSize = 16 * MiB;

using Names = std::vector<std::string>;
using TextMap = std::map<std::string, std::string, std::less<>>;

/// A list that is written back as null when the manifest left it out.
template <class T>
struct Declared : std::vector<T> {
    bool given = false;

    const std::vector<T>& items() const { return *this; }

    friend void readJson(json::Decoder& decoder, Declared& list) {
        list.given = decoder.reader.peek() != json::Kind::null;
        list.clear();
        decoder.read(static_cast<std::vector<T>&>(list));
    }
    friend void writeJson(std::string& out, const Declared& list) {
        list.given || !list.empty() ? json::write(out, list.items()) : json::write(out, nullptr);
    }
};

/// One outside host that an app may reach, and what the server adds to requests for it.
struct NetworkRule {
    std::string host;
    TextMap headers;
    TextMap query;
    bool hotlink = false;  ///< Its pictures may be shown by address.
    int64_t perHour = 0;   ///< Zero is no limit.
    int64_t cacheSeconds = 0;

    /// Whether a header carries the person's own access token.
    bool usesAccount() const;

    static constexpr std::string_view omitEmpty[] = {"headers", "query", "hotlink", "perHour", "cacheSeconds"};
};
BOOST_DESCRIBE_STRUCT(NetworkRule, (), (host, headers, query, hotlink, perHour, cacheSeconds))

/// The provider at which a person connects their own account.
struct OAuth {
    std::string authorizeUrl;
    std::string tokenUrl;
    Names scopes;
    TextMap params;
    std::string clientAuth;   ///< "body" (or empty) or "basic"
    std::string tokenFormat;  ///< "form" (or empty) or "json"
    std::string style;        ///< Empty or "instagram"

    static constexpr std::string_view omitEmpty[] = {"scopes", "params", "clientAuth", "tokenFormat", "style"};
};
BOOST_DESCRIBE_STRUCT(OAuth, (), (authorizeUrl, tokenUrl, scopes, params, clientAuth, tokenFormat, style))

struct Manifest {
    std::string id;
    std::string name;
    std::string version;
    std::string developer;
    std::string description;
    std::string whatsNew;
    std::string category;
    Names screenshots;
    std::string website;
    std::string support;
    std::string privacy;
    std::string entry;
    std::string icon;
    Declared<std::string> permissions;
    Declared<NetworkRule> network;
    Declared<std::string> links;
    Declared<std::string> secrets;
    std::optional<OAuth> oauth;

    /// Fails with the first rule that is broken, in words for the app's developer.
    Result<> validate() const;

    Names hosts() const;
    Names hotlinkHosts() const;
    /// Where the person signs in; empty without `oauth`.
    std::string accountHost() const;
    /// The rule that admits `url`, which lives as long as the manifest, or `errHostNotInManifest`.
    Result<const NetworkRule*> ruleFor(const Url& url) const;
    bool needsAccount(std::string_view address) const;

    static constexpr std::string_view omitEmpty[] = {"whatsNew", "category", "screenshots", "website",
                                                     "support",  "privacy",  "oauth"};
};
BOOST_DESCRIBE_STRUCT(Manifest, (),
                      (id, name, version, developer, description, whatsNew, category, screenshots, website, support,
                       privacy, entry, icon, permissions, network, links, secrets, oauth))

/// Decodes and validates any bytes.
Result<Manifest> parseManifest(std::string_view text);
/// `parseManifest` of the manifest at the top of `folder`.
Result<Manifest> readManifest(std::string_view folder);

/// One file of a package as `checkFiles` sees it: its size, and its bytes unless it is over `maxFileSize`.
struct PackageFile {
    size_t size = 0;
    std::string bytes;
};
/// The file at a path of the package, or none when it is not there.
using PackageReader = std::function<std::optional<PackageFile>(std::string_view path)>;
/// The size of every file of a package that could be served, by path.
using FileSizes = std::map<std::string, size_t, std::less<>>;

/// The rules for the files of a package, the same for an app from any source: none of `sizes` holds more than
/// `maxFileSize`, since it could never be served; each file that the manifest names must be in the package
/// (`place` says what that is: "zip" or "folder") and within that size; and the icon and every screenshot must
/// hold a picture of the kind that its name says.
Result<> checkFiles(const Manifest& manifest, std::string_view place, const FileSizes& sizes,
                    const PackageReader& read);

/// Replaces each "{{secret:NAME}}" with the secret of that name, or fails with `errSecretMissing`.
Result<std::string> fillSecrets(std::string_view text, const TextMap& secrets);

/// Whether `path` is clean and relative, and so names something inside a package.
bool validFile(std::string_view path);
/// By the path's extension; empty for a file that cannot be part of an app.
std::string_view contentTypeOf(std::string_view path);

bool isAppId(std::string_view text);
bool isSecretName(std::string_view text);
/// Whether the id is of the kind that versions under review run under.
inline bool isPreview(std::string_view id) { return id.starts_with(previewPrefix); }

/// Compares valid versions by their numbers: 1.10.0 is newer than 1.9.0.
bool newer(std::string_view version, std::string_view than);

/// The entries of `list` that `known` lacks, in their order.
Names missing(const Names& list, const Names& known);

}  // namespace orvane::apps
