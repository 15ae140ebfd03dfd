#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/mail_address.h"
#include "config/providers.h"

namespace orvane::config {

/// Under a name that can never resolve: there is no public feed, and no built-in key to trust one.
inline constexpr std::string_view defaultMarketplaceUrl = "https://marketplace.orvane.invalid";

/// Every setting of `server`, read once at start-up. docs/settings.md describes each.
struct Config {
    std::string listenAddr;     ///< "host:port", the port from 0 to 65535.
    std::string metricsAddr;    ///< Empty, or where the metrics listener should listen.
    std::string publicUrl;      ///< Absolute, without a trailing slash.
    std::string liveUrl;        ///< Absolute, without a trailing slash.
    std::string developerUrl;   ///< Empty, or absolute and on a host of its own.
    bool cookieSecure = false;  ///< Secure mode: `publicUrl` is https.
    bool trustProxy = false;
    std::string webDir;

    std::string databaseUrl;
    std::string s3Endpoint;
    std::string s3AccessKey;
    std::string s3SecretKey;
    std::string s3Bucket;
    bool s3UseSsl = false;

    std::string sessionSecret;  ///< At least 32 bytes.
    std::string googleClientId;
    std::string googleClientSecret;
    std::string oidcIssuer;
    std::string oidcClientId;
    std::string oidcClientSecret;
    std::string oidcButtonLabel;
    std::string samlIdpMetadataUrl;
    std::string samlIdpMetadataXml;
    std::string samlSpEntityId;
    std::string samlSpCertPem;
    std::string samlSpKeyPem;
    std::string samlButtonLabel;

    std::string smtpHost;
    std::string smtpPort;
    std::string smtpUser;
    std::string smtpPass;
    MailAddress smtpFrom;
    std::string emailWebhookSecret;

    std::string realtimeUrl;
    std::string realtimePublicUrl;
    std::string realtimeSecret;  ///< At least 32 bytes.
    std::string turnKeyId;
    std::string turnKeyToken;
    std::string turnApiUrl;

    bool customDomains = false;
    std::string siteDomainTarget;
    std::string siteDomainIp;
    std::string sitesDomain;  ///< Empty, or a lower-case DNS name below which each site has a host of its own.

    std::string appsDir;
    std::string appsAllowed;
    std::string appKeysSecret;
    std::string adminEmails;
    std::string marketplaceUrl;
    bool marketplacePublish = false;
    std::string marketplaceSigningKey;
    std::string marketplacePublicKey;

    AskQuenti askQuenti;
    AskQuentiSearch askQuentiSearch;
    AskQuentiImages askQuentiImages;
    ImageGeneration imageGeneration;

    bool googleEnabled() const { return !googleClientId.empty() && !googleClientSecret.empty(); }
    bool oidcEnabled() const { return !oidcIssuer.empty() && !oidcClientId.empty() && !oidcClientSecret.empty(); }
    bool samlEnabled() const { return !samlIdpMetadataUrl.empty() || !samlIdpMetadataXml.empty(); }
    bool smtpEnabled() const { return !smtpHost.empty(); }

    /// An address at which one of our programs answers, with the name of its setting.
    struct OwnAddress {
        std::string_view setting;
        const std::string& url;  ///< Empty when it is not set.
    };
    /// Ours beside `publicUrl`.
    std::array<OwnAddress, 3> otherOwnAddresses() const {
        return {{{"DEVELOPER_URL", developerUrl}, {"LIVE_URL", liveUrl}, {"REALTIME_PUBLIC_URL", realtimePublicUrl}}};
    }
};

/// Reads the settings files and the environment. The first bad setting is the error, which names it.
Result<Config> load();

}  // namespace orvane::config
