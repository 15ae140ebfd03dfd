#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "outbound/client.h"
#include "sso/keys.h"

namespace orvane::sso {

/// A SAML identity provider, as its metadata describes it. What the metadata lacks is empty.
struct IdentityProvider {
    std::string entityId;
    std::vector<Key> signingKeys;
    std::string signOnUrl;                        ///< For the HTTP-Redirect binding.
    std::map<int64_t, std::string> artifactUrls;  ///< For the SOAP binding, by their index.
};

/// From `metadataXml`, or, when that is empty, from what is served at `metadataUrl`.
Result<IdentityProvider> loadIDPMetadata(const Context& ctx, const outbound::Client& http, std::string_view metadataUrl,
                                         std::string_view metadataXml);

}  // namespace orvane::sso
