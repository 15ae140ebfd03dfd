#pragma once

#include <string>
#include <string_view>

#include "sso/identity.h"
#include "sso/saml_provider.h"

/// Judging what a SAML provider answered. These functions keep no state and call nobody.
namespace orvane::sso {

/// What an answer is held to.
struct Expectations {
    const IdentityProvider& provider;
    const Key& decryptionKey;
    std::string_view audience;
    std::string_view consumerUrl;
    /// The browser's request, or empty. An answer to no request at all is accepted in either case.
    std::string_view requestId;
    Time now;
};

/// The one assertion of a valid answer.
struct Assertion {
    std::string id;
    Time expires;  ///< From then on, it would be refused.
    Identity identity;
};

/// `text` is a Response.
Result<Assertion> readResponse(std::string_view text, const Expectations& expected);

/// `text` is a SOAP envelope with the ArtifactResponse to the request `resolveId`.
Result<Assertion> readArtifactResponse(std::string_view text, std::string_view resolveId, const Expectations& expected);

}  // namespace orvane::sso
