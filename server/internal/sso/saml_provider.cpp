/*
 * Turns a SAML identity provider's metadata into an IdentityProvider. loadIDPMetadata takes the
 * XML it is given, or fetches it, and hands it to parseMetadata, which walks the IDPSSODescriptor
 * roles and lets addSigningKeys and addEndpoints fill one shared provider. A certificate that
 * cannot be read ends the parse with an error, while absent keys or endpoints leave their fields
 * empty for the caller to judge.
 */
#include "sso/saml_provider.h"

#include <fmt/core.h>

#include "base/text.h"
#include "sso/fetch.h"
#include "sso/saml_names.h"
#include "sso/xml_security.h"

namespace orvane::sso {
namespace {

constexpr size_t maxMetadataSize = 2 * MiB;
constexpr std::string_view redirectBinding = "urn:oasis:names:tc:SAML:2.0:bindings:HTTP-Redirect";
constexpr std::string_view soapBinding = "urn:oasis:names:tc:SAML:2.0:bindings:SOAP";

Result<> addSigningKeys(IdentityProvider& provider, xml::Element role) {
    for (const xml::Element descriptor : role.children(md("KeyDescriptor"))) {
        // A descriptor without `use` serves both purposes, so its certificates count for signing
        // too.
        if (descriptor.attribute("use") == "encryption") continue;
        for (const xml::Element data : descriptor.child(ds("KeyInfo")).children(ds("X509Data"))) {
            // All certificates are kept, so signatures still verify while a provider moves from an
            // old key to a new one.
            for (const xml::Element certificate : data.children(ds("X509Certificate"))) {
                const std::string der = TRY(decodeWrappedBase64(certificate.text()));
                provider.signingKeys.push_back(TRY(publicKeyOf(der)));
            }
        }
    }
    return {};
}

void addEndpoints(IdentityProvider& provider, xml::Element role) {
    for (const xml::Element service : role.children(md("SingleSignOnService"))) {
        // The first address that is not empty wins; later services with this binding change
        // nothing.
        if (service.attribute("Binding") == redirectBinding && provider.signOnUrl.empty()) {
            provider.signOnUrl = service.attribute("Location");
        }
    }
    for (const xml::Element service : role.children(md("ArtifactResolutionService"))) {
        if (service.attribute("Binding") != soapBinding) continue;
        // emplace keeps an entry that is already there: of two services with index 1, the first
        // counts. An index that is missing or not a number is stored as 0.
        provider.artifactUrls.emplace(parseInteger(service.attribute("index")).value_or(0),
                                      service.attribute("Location"));
    }
}

Result<IdentityProvider> parseMetadata(std::string_view text) {
    const xml::Document document = TRY(xml::Document::parse(text));
    const xml::Element entity = document.root();
    if (!entity.is(md("EntityDescriptor"))) return Error("not an EntityDescriptor");
    IdentityProvider provider{.entityId = entity.attribute("entityID")};
    if (provider.entityId.empty()) return Error("no entityID");
    for (const xml::Element role : entity.children(md("IDPSSODescriptor"))) {
        TRY(addSigningKeys(provider, role).wrap("signing certificate"));
        addEndpoints(provider, role);
    }
    return provider;
}

Result<outbound::Response> fetchMetadata(const Context& ctx, const outbound::Client& http, std::string_view address) {
    Url url = TRY(parseEndpoint(address));
    return http.fetchPrefix(ctx, documentRequest(std::move(url), maxMetadataSize));
}

}  // namespace

Result<IdentityProvider> loadIDPMetadata(const Context& ctx, const outbound::Client& http, std::string_view metadataUrl,
                                         std::string_view metadataXml) {
    if (!metadataXml.empty()) return parseMetadata(metadataXml).wrap("SAML_IDP_METADATA_XML");
    if (metadataUrl.empty()) return Error("set SAML_IDP_METADATA_URL or SAML_IDP_METADATA_XML");
    const outbound::Response response =
        TRY(fetchMetadata(ctx, http, metadataUrl).wrap("fetch IdP metadata").wrap("SAML_IDP_METADATA_URL"));
    if (!response.ok()) return Error(fmt::format("SAML_IDP_METADATA_URL: IdP metadata HTTP {}", response.status));
    // XML allows no white space ahead of an XML declaration, so a stray blank line in the answer
    // would fail the parse without the trim.
    return parseMetadata(trim(response.body)).wrap("parse IdP metadata").wrap("SAML_IDP_METADATA_URL");
}

}  // namespace orvane::sso
