/*
 * Builds the server's Config from the environment, or returns an error for the first setting that
 * fails a check. load fills the environment from the settings files, takes the plain values down
 * in readUncheckedSettings, then passes that one Config through the check and settle functions.
 * The check functions only read it; the settle functions also write derived values, such as the
 * live URL, the cookie flag and missing secrets. Their order matters, as later steps use what
 * earlier ones have checked or filled in.
 */
#include "config/config.h"

#include <fmt/core.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <filesystem>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/handle.h"
#include "base/ip_address.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/url.h"
#include "config/environment.h"
#include "dns/names.h"

namespace orvane::config {
namespace {

bool isLoopbackHost(std::string_view host) {
    const auto address = IpAddress::parse(host);
    return host == "localhost" || (address && address->isLoopback());
}

// The first private IPv4 address on an interface that is up and not loopback, in the order the
// system lists them. Empty when there is none or the list cannot be read.
std::string lanIPv4() {
    ifaddrs* first = nullptr;
    if (getifaddrs(&first) != 0) return "";
    // Frees the list on every way out from here. The address is returned as a string of its own,
    // so it outlives the list.
    const Handle<ifaddrs, freeifaddrs> interfaces(first);
    for (const ifaddrs* interface = first; interface != nullptr; interface = interface->ifa_next) {
        // Up must be set and loopback clear; masking both and comparing with IFF_UP tests the two
        // at once.
        if ((interface->ifa_flags & (IFF_UP | IFF_LOOPBACK)) != IFF_UP) continue;
        const auto address = IpAddress::of(interface->ifa_addr);
        if (address && address->isV4() && address->isPrivate()) return address->text();
    }
    return "";
}

/// A server that is addressed as this machine but listens everywhere hands out an address that a phone on
/// the same network can open.
std::string defaultLiveURL(std::string_view listenAddr, const Url& publicUrl) {
    const auto listen = splitHostPort(listenAddr);
    const bool everywhere = listen && (listen->host.empty() || listen->host == "0.0.0.0" || listen->host == "::");
    if (everywhere && isLoopbackHost(publicUrl.hostname)) {
        // The port is the listener's, not PUBLIC_URL's: listening on :8080 with a public host of
        // localhost:5190 gives the LAN address with port 8080. Without a LAN address the public
        // URL is used after all.
        if (const std::string address = lanIPv4(); !address.empty())
            return "http://" + joinHostPort(address, listen->port);
    }
    return std::string(trimEnd(publicUrl.text(), "/"));
}

/// A name that a client can look up, or an address.
bool isHost(std::string_view host) { return dns::isHostName(host) || IpAddress::parse(host); }

enum class Schemes { http, httpOrWebSocket };

/// An address of ours, on a host that is a name or an IP address.
Result<Url> ownUrl(std::string_view name, std::string_view value, Schemes schemes = Schemes::http) {
    auto url = Url::parse(value);
    const bool webSocket = schemes == Schemes::httpOrWebSocket && url && (url->scheme == "ws" || url->scheme == "wss");
    if (!url || !(url->isHttp() || webSocket) || !isHost(url->hostname)) {
        return invalidSetting(
            name, schemes == Schemes::http ? "an absolute http(s) URL" : "an absolute ws(s) or http(s) URL", value);
    }
    // A URL can parse and still name a port that cannot be dialled, so the port has a check and a
    // message of its own.
    TRY(checkPort(name, *url, value));
    return url;
}

/// Room is left for a site's address of 60 letters and its dot, within the 253 of a whole name.
bool isSitesDomain(std::string_view name) {
    // This gives 192, and 192 + 1 + 60 = 253.
    constexpr size_t longestName = 253 - 61;
    return name.size() <= longestName && !name.ends_with('.') && dns::isHostName(name);
}

// The domain must come in lower case and without a final dot; only the host name is brought to
// that form here. The dot put before the domain keeps to whole labels: live.sites.example is below
// sites.example, but mysites.example is not.
bool isAtOrBelow(std::string_view hostname, std::string_view domain) {
    const std::string name = toLower(withoutSuffix(hostname, "."));
    return name == domain || name.ends_with(fmt::format(".{}", domain));
}

/// A site's host can set cookies for every name from its own up to its registrable domain, so none of our own
/// programs may answer at or below the sites' domain, nor on it, and nobody may own the names below it but us.
Result<> checkSitesDomain(const Config& config, const Url& publicUrl) {
    const std::string& domain = config.sitesDomain;
    if (domain.empty()) return {};
    if (!isSitesDomain(domain) || isAtOrBelow(publicUrl.hostname, domain)) {
        return invalidSetting("SITES_DOMAIN", "a DNS name that PUBLIC_URL's host is not at or below", domain);
    }
    // Under a suffix such as co.uk strangers can register names, so the sites would not have it to
    // themselves.
    if (dns::isIcannSuffix(domain)) {
        return invalidSetting("SITES_DOMAIN", "a domain of one's own, not a public suffix", domain);
    }
    for (const auto& [setting, address] : config.otherOwnAddresses()) {
        // settleAddresses has already parsed each of these that is set, so only an unset one can
        // fail to parse, and it is passed over. The error names the setting of the address that
        // clashes, not SITES_DOMAIN.
        const auto url = Url::parse(address);
        if (url && isAtOrBelow(url->hostname, domain)) {
            return invalidSetting(setting, "on a host that is not at or below SITES_DOMAIN", address);
        }
    }
    return {};
}

// Designated initialisers must follow the order in which Config declares its members. smtpFrom,
// cookieSecure and the provider settings keep their defaults here, for load and settleAddresses to
// fill. Values read with rawEnv keep blanks at their ends, which may be part of a secret; env
// trims the others.
Config readUncheckedSettings() {
    return {
        .listenAddr = env("LISTEN_ADDR", "127.0.0.1:8080"),
        .metricsAddr = env("METRICS_ADDR"),
        .publicUrl = envUrl("PUBLIC_URL", "http://localhost:5190"),
        .liveUrl = envUrl("LIVE_URL"),
        .developerUrl = envUrl("DEVELOPER_URL"),
        .trustProxy = envFlag("TRUST_PROXY"),
        .webDir = env("WEB_DIR"),
        .databaseUrl = env("DATABASE_URL", "postgres://quenti@127.0.0.1:5544/quenti?sslmode=disable"),
        .s3Endpoint = env("S3_ENDPOINT", "127.0.0.1:9000"),
        .s3AccessKey = env("S3_ACCESS_KEY", "quenti"),
        .s3SecretKey = env("S3_SECRET_KEY"),
        .s3Bucket = env("S3_BUCKET", "pictaloom"),
        .s3UseSsl = envFlag("S3_USE_SSL"),
        .sessionSecret = rawEnv("SESSION_SECRET"),
        .googleClientId = env("GOOGLE_CLIENT_ID"),
        .googleClientSecret = env("GOOGLE_CLIENT_SECRET"),
        .oidcIssuer = env("OIDC_ISSUER"),
        .oidcClientId = env("OIDC_CLIENT_ID"),
        .oidcClientSecret = env("OIDC_CLIENT_SECRET"),
        .oidcButtonLabel = env("OIDC_BUTTON_LABEL", "Continue with SSO"),
        .samlIdpMetadataUrl = env("SAML_IDP_METADATA_URL"),
        .samlIdpMetadataXml = env("SAML_IDP_METADATA_XML"),
        .samlSpEntityId = env("SAML_SP_ENTITY_ID"),
        .samlSpCertPem = env("SAML_SP_CERT"),
        .samlSpKeyPem = env("SAML_SP_KEY"),
        .samlButtonLabel = env("SAML_BUTTON_LABEL", "Continue with SAML"),
        .smtpHost = env("SMTP_HOST"),
        .smtpPort = env("SMTP_PORT", "587"),
        .smtpUser = env("SMTP_USER"),
        .smtpPass = rawEnv("SMTP_PASS"),
        .emailWebhookSecret = env("EMAIL_WEBHOOK_SECRET"),
        .realtimeUrl = envUrl("REALTIME_URL"),
        .realtimePublicUrl = env("REALTIME_PUBLIC_URL"),
        .realtimeSecret = rawEnv("REALTIME_SECRET"),
        .turnKeyId = env("TURN_KEY_ID"),
        .turnKeyToken = env("TURN_KEY_API_TOKEN"),
        .turnApiUrl = env("TURN_API_URL"),
        .customDomains = envFlag("CUSTOM_DOMAINS"),
        .siteDomainTarget = toLower(withoutSuffix(env("CUSTOM_DOMAIN_TARGET"), ".")),
        .siteDomainIp = env("CUSTOM_DOMAIN_IP"),
        .sitesDomain = toLower(withoutSuffix(env("SITES_DOMAIN"), ".")),
        .appsDir = env("APPS_DIR"),
        .appsAllowed = env("APPS_ALLOWED", "all"),
        .appKeysSecret = env("APP_KEYS_SECRET"),
        .adminEmails = env("ADMIN_EMAILS"),
        .marketplaceUrl = env("MARKETPLACE_URL", defaultMarketplaceUrl),
        .marketplacePublish = envFlag("MARKETPLACE_PUBLISH"),
        .marketplaceSigningKey = env("MARKETPLACE_SIGNING_KEY"),
        .marketplacePublicKey = env("MARKETPLACE_PUBLIC_KEY"),
    };
}

// PUBLIC_URL comes first because the cookie flag, the default live URL, the developer host test
// and the test of the sites' domain all use it.
Result<> settleAddresses(Config& config) {
    const Url publicUrl = TRY(ownUrl("PUBLIC_URL", config.publicUrl));
    config.cookieSecure = publicUrl.scheme == "https";

    // Filled in before the check, so that a derived address meets the same rule as one that was
    // set, and checkSitesDomain at the end sees it too.
    if (config.liveUrl.empty()) config.liveUrl = defaultLiveURL(config.listenAddr, publicUrl);
    TRY(ownUrl("LIVE_URL", config.liveUrl));

    if (!config.siteDomainIp.empty() && !IpAddress::parse(config.siteDomainIp)) {
        return invalidSetting("CUSTOM_DOMAIN_IP", "an IP address", config.siteDomainIp);
    }
    if (!config.developerUrl.empty()) {
        const Url url = TRY(ownUrl("DEVELOPER_URL", config.developerUrl));
        if (equalAsciiFold(url.host(), publicUrl.host())) {
            return invalidSetting("DEVELOPER_URL", "an absolute http(s) URL on its own host", config.developerUrl);
        }
    }
    if (!config.realtimePublicUrl.empty()) {
        TRY(ownUrl("REALTIME_PUBLIC_URL", config.realtimePublicUrl, Schemes::httpOrWebSocket));
    }
    return checkSitesDomain(config, publicUrl);
}

/// The settings that the record keeps as text, each read as what it names.
Result<> checkNamedValues(const Config& config) {
    if (!dns::listenAddress(config.listenAddr)) {
        return invalidSetting("LISTEN_ADDR", "a host and a port from 0 to 65535, such as 127.0.0.1:8080",
                              config.listenAddr);
    }
    if (!config.smtpHost.empty() && !isHost(config.smtpHost)) {
        return invalidSetting("SMTP_HOST", "a host name or an IP address", config.smtpHost);
    }
    // A CNAME record points at a name. Of its trailing dots only one is taken off, so another is an empty label.
    const std::string& target = config.siteDomainTarget;
    if (!target.empty() && (target.ends_with('.') || !dns::isHostName(target))) {
        // The error quotes the setting as it was given, since the config holds it in lower case
        // and less a final dot.
        return invalidSetting("CUSTOM_DOMAIN_TARGET", "a host name", env("CUSTOM_DOMAIN_TARGET"));
    }
    for (const std::string& entry : splitList(config.adminEmails)) {
        const auto address = parseMailAddress(entry);
        // The parser also takes a display name with the address in angle brackets, as in
        // SMTP_FROM. Comparing its result with the entry lets only a bare address through.
        if (!address || address->address != entry) {
            return invalidSetting("ADMIN_EMAILS", "e-mail addresses separated by commas", entry);
        }
    }
    // An app's id is lower-case letters, digits and hyphens, after a letter.
    const auto isIdWord = [](std::string_view id) {
        const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
        return lower(id.front()) &&
               std::ranges::all_of(id, [&](char c) { return lower(c) || isAsciiDigit(c) || c == '-'; });
    };
    for (const std::string& entry : splitList(config.appsAllowed)) {
        // The words all and none pass this test too, being lower-case letters, so a mix is left to
        // the next one: "all,none" fails there because the whole setting is not equal to "all".
        if (!isIdWord(entry)) return invalidSetting("APPS_ALLOWED", "all, none, or app ids separated by commas", entry);
        // Beside other words either one would be taken as the id of an app.
        if ((entry == "all" || entry == "none") && config.appsAllowed != entry) {
            return invalidSetting("APPS_ALLOWED", "all or none alone, not beside app ids", config.appsAllowed);
        }
    }
    // The provider's form of the key, which is a secret and never shown.
    if (!config.emailWebhookSecret.empty()) {
        const auto key = decodeBase64(withoutPrefix(config.emailWebhookSecret, "whsec_"));
        // Written out rather than made by invalidSetting, which would repeat the value.
        if (!key || key->empty()) return Error("EMAIL_WEBHOOK_SECRET must be base64, with or without whsec_ before it");
    }
    return {};
}

// Refuses blank values, then settles the session secret, then the realtime one, which may be
// copied from it. An empty value passes the first test, since it means that nothing was set.
Result<> settleSecrets(Config& config) {
    constexpr size_t shortestSecret = 32;
    // Taken untrimmed, so that no byte of a secret is lost; but blanks alone are easily guessed.
    for (const auto& [name, secret] :
         {std::pair{"SESSION_SECRET", &config.sessionSecret}, {"REALTIME_SECRET", &config.realtimeSecret}}) {
        if (!secret->empty() && trim(*secret).empty()) {
            return Error(fmt::format("{} must hold more than white space", name));
        }
    }
    if (config.sessionSecret.empty()) {
        // 32 bytes become 64 hex digits, well over the minimum. The value is kept only in this
        // Config, so each start makes another.
        config.sessionSecret = encodeHex(randomBytes(32));
        log::warn("SESSION_SECRET not set; using a random one (in-flight Google sign-ins break on restart)");
    }
    if (config.sessionSecret.size() < shortestSecret) return Error("SESSION_SECRET must be at least 32 characters");

    if (config.realtimeSecret.empty()) {
        if (!config.realtimeUrl.empty()) {
            return Error("REALTIME_URL needs REALTIME_SECRET, the same value the realtime service has");
        }
        // Reached only without a REALTIME_URL, so no separate service has to agree on the value.
        // The session secret has passed its length test by now, so the copy passes the one below.
        config.realtimeSecret = config.sessionSecret;
    }
    if (config.realtimeSecret.size() < shortestSecret) return Error("REALTIME_SECRET must be at least 32 characters");

    // Without it the server runs on, only unable to keep outside accounts and developers' keys.
    if (!config.appKeysSecret.empty() && config.appKeysSecret.size() < shortestSecret) {
        // Unlike the two secrets above, a short one is logged and is no error; an empty one passes
        // without a log line.
        log::error("APP_KEYS_SECRET is shorter than 32 bytes; app accounts and developer keys are off");
    }
    return {};
}

Result<> checkFolders(const Config& config) {
    for (const auto& [name, folder] : {std::pair{"WEB_DIR", &config.webDir}, {"APPS_DIR", &config.appsDir}}) {
        std::error_code error;
        // The overload with an error code does not throw: a folder that is absent or cannot be
        // reached gives false, and so the ordinary error.
        if (!folder->empty() && !std::filesystem::is_directory(*folder, error)) {
            return invalidSetting(name, "a folder", *folder);
        }
    }
    // Package caches and video conversions make their folders there, long after start-up.
    const std::string temporary = temporaryRoot();
    // Making a folder for real finds a read-only disk as well as missing rights.
    if (auto trial = TemporaryFolder::create("orvane-start-", temporary); !trial) {
        return Error(fmt::format("{}: {}",
                                 invalidSetting("TMPDIR", "a folder that the server can write", temporary).text(),
                                 trial.error().text()));
    }
    return {};
}

}  // namespace

Result<Config> load() {
    // Must come before any setting is read. An earlier file wins over a later one, since
    // loadDotEnv keeps what is already set.
    loadDotEnv({".env", "server/.env", "../server/.env"});
    Config config = readUncheckedSettings();
    if (config.s3SecretKey.empty()) return Error("S3_SECRET_KEY is required");
    config.smtpFrom = TRY(parseMailAddress(env("SMTP_FROM", "Orvane <no-reply@localhost>"))
                              .wrap(R"(SMTP_FROM must be an email address like "Orvane <no-reply@example.com>")"));
    // Only the range is checked here and the number is dropped; smtpPort keeps the text.
    TRY(envInt("SMTP_PORT", 587, 1, 65535));
    TRY(checkHttpUrl("TURN_API_URL", config.turnApiUrl));
    // Comes before settleAddresses, which splits the listen address to derive the live URL and so
    // needs it checked.
    TRY(checkNamedValues(config));
    config.askQuenti = TRY(loadAskQuenti());
    config.askQuentiSearch = TRY(loadAskQuentiSearch());
    config.askQuentiImages = TRY(loadAskQuentiImages());
    config.imageGeneration = TRY(loadImageGeneration());
    TRY(settleAddresses(config));
    TRY(checkFolders(config));
    // Comes last, so the warning about a random session secret is logged only when the other
    // settings have passed.
    TRY(settleSecrets(config));
    return config;
}

}  // namespace orvane::config
