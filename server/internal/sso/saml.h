#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/slots.h"
#include "sso/saml_answer.h"

namespace orvane::sso {

struct SamlSettings {
    std::string publicUrl;  ///< Without a trailing slash.
    std::string metadataUrl;
    std::string metadataXml;  ///< Used in place of the address.
    std::string entityId;     ///< Empty for `publicUrl`.
    std::string certificatePem;
    std::string keyPem;
};

struct AuthRedirect {
    std::string url;
    std::string requestId;
};

/// Our side of SAML 2.0 single sign-on with one identity provider. Safe from any thread.
class ServiceProvider {
public:
    static Result<std::shared_ptr<ServiceProvider>> create(const Context& ctx, const SamlSettings& settings,
                                                           const Clock& clock);

    /// A new, unsigned authentication request, in the address to send the browser to.
    Result<AuthRedirect> authRedirect(std::string_view relayState) const;

    /// The document that introduces us to the provider.
    std::string metadataXml() const;

    /// Whom the form that a browser posted signs in; it holds a "SAMLResponse" or a "SAMLart". The answer must be
    /// to `requestId`, which may be empty, or to no request. This object accepts each assertion only once.
    Result<Identity> consume(const Context& ctx, const Query& form, std::string_view requestId);

private:
    struct Addresses {
        std::string entityId;
        std::string consumer;
        std::string logout;
    };

    ServiceProvider(Addresses addresses, KeyPair keys, IdentityProvider provider, outbound::Client http,
                    const Clock& clock);

    Expectations expecting(std::string_view requestId) const;
    Result<Assertion> readPosted(const Context& ctx, std::string encoded, std::string_view requestId);
    Result<Assertion> resolveArtifact(const Context& ctx, const std::string& artifact,
                                      std::string_view requestId) const;
    Result<> useUp(const Assertion& assertion);

    const Addresses addresses_;
    const KeyPair keys_;
    const IdentityProvider provider_;
    const outbound::Client http_;
    const Clock& clock_;
    /// Anyone may post XML that is slow to read. It then holds up other SAML sign-ins, and nothing else.
    Slots readers_{2};
    std::mutex mutex_;
    std::unordered_map<std::string, Time> usedAssertions_;  ///< By id, until they expire.
};

}  // namespace orvane::sso
