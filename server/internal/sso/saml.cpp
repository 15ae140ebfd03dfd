/*
 * Runs our side of SAML sign-on. `create` gathers addresses, keys and the provider's metadata;
 * `authRedirect` then packs a request into an address for the browser, and `consume` takes the
 * posted answer, either directly or by fetching it from the provider with an artifact. Both kinds
 * of answer are judged against `expecting` and end in `useUp`, which refuses a repeated assertion.
 * The table of used assertions, under its mutex, and the reader slots are the only state that
 * changes after construction.
 */
#include "sso/saml.h"

#include <fmt/format.h>

#define ZLIB_CONST
#include <zlib.h>

#include "base/crypto.h"
#include "base/text.h"
#include "sso/embedded.h"
#include "sso/fetch.h"
#include "sso/xml_security.h"

namespace orvane::sso {
namespace {

constexpr Duration metadataLifetime = 48h;
constexpr size_t messageIdBytes = 20;
constexpr size_t maxArtifactSize = 1 * KiB;

// Twenty bytes give forty hex digits. The prefix is needed because an XML ID may not start with a
// digit.
std::string newMessageId() { return "id-" + encodeHex(randomBytes(messageIdBytes)); }

std::string formatInstant(Time time) { return formatRfc3339(wholeSeconds(time)); }

/// Puts each value, escaped, where `document` has its name in braces.
std::string fill(std::string_view document,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string text(document);
    // For the name "id" the format string gives "{id}". A value of "{now}" goes in with its brace
    // as a character reference, which an XML parser turns back into a brace.
    for (const auto& [name, value] : values) {
        // A brace in one value must not be taken for the place of the next.
        text = replaceAll(text, fmt::format("{{{}}}", name), replaceAll(escapeHtml(value), "{", "&#123;"));
    }
    return text;
}

/// DEFLATE without a header, as the HTTP-Redirect binding wants it.
Result<std::string> deflateRaw(std::string_view text) {
    constexpr int memoryLevel = 8;
    z_stream stream{};
    // The negative window size makes zlib leave out its header and checksum.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, memoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        return Error("cannot compress");
    }
    const ScopeExit release([&stream] { deflateEnd(&stream); });
    // deflateBound gives the largest size that one pass can need, so the single Z_FINISH call
    // below has room to end the stream. The spare bytes are cut off afterwards.
    std::string packed(deflateBound(&stream, text.size()), '\0');
    stream.next_in = unsignedBytes(text);
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = writableBytes(packed);
    stream.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return Error("cannot compress");
    packed.resize(stream.total_out);
    return packed;
}

/// The service that the artifact's third and fourth bytes name, or else the first one.
Result<Url> resolverOf(const IdentityProvider& provider, const std::string& artifact) {
    if (provider.artifactUrls.empty()) return Error("the provider has no artifact resolution service");
    const std::string bytes = decodeWrappedBase64(artifact).value_or("");
    const unsigned char* header = unsignedBytes(bytes);
    // The two bytes are the service's index, high byte first: 1 and 2 give 258. An artifact that
    // is too short or not Base64 is no error here; it looks up -1, which two bytes cannot give.
    const auto named = provider.artifactUrls.find(bytes.size() >= 4 ? header[2] << 8 | header[3] : -1);
    return parseEndpoint((named != provider.artifactUrls.end() ? named : provider.artifactUrls.begin())->second);
}

}  // namespace

ServiceProvider::ServiceProvider(Addresses addresses, KeyPair keys, IdentityProvider provider, outbound::Client http,
                                 const Clock& clock)
    : addresses_(std::move(addresses)),
      keys_(std::move(keys)),
      provider_(std::move(provider)),
      http_(std::move(http)),
      clock_(clock) {}

Result<std::shared_ptr<ServiceProvider>> ServiceProvider::create(const Context& ctx, const SamlSettings& settings,
                                                                 const Clock& clock) {
    const Url root = TRY(parseEndpoint(settings.publicUrl));
    const Url logout = TRY(root.resolve("saml/slo"));
    // The consumer address takes just the origin, so a path in `publicUrl` is part of the default
    // entity id but not of this address.
    Addresses addresses{.entityId = settings.entityId.empty() ? settings.publicUrl : settings.entityId,
                        .consumer = root.origin() + "/api/auth/saml/acs",
                        .logout = logout.text()};

    const outbound::Client http;
    KeyPair keys = TRY(loadOrGenerateSPKey(settings.certificatePem, settings.keyPem, clock.now()));
    IdentityProvider provider = TRY(loadIDPMetadata(ctx, http, settings.metadataUrl, settings.metadataXml));
    if (EVP_PKEY_is_a(keys.privateKey.get(), "RSA") != 1) return Error("SAML_SP_KEY must be an RSA key");
    return std::shared_ptr<ServiceProvider>(
        new ServiceProvider(std::move(addresses), std::move(keys), std::move(provider), http, clock));
}

Result<AuthRedirect> ServiceProvider::authRedirect(std::string_view relayState) const {
    // `create` accepts a provider without this service; only sign-ins that start here need it.
    if (provider_.signOnUrl.empty()) return Error("the provider has no sign-on service for the HTTP-Redirect binding");
    const Url service = TRY(parseEndpoint(provider_.signOnUrl));
    const std::string id = newMessageId();
    const std::string request = fill(embedded::authn_request_xml, {{"id", id},
                                                                   {"now", formatInstant(clock_.now())},
                                                                   {"destination", provider_.signOnUrl},
                                                                   {"consumer", addresses_.consumer},
                                                                   {"entityId", addresses_.entityId}});
    const std::string packed = TRY(deflateRaw(request));
    const Query query{{"SAMLRequest", encodeBase64(packed)}, {"RelayState", std::string(relayState)}};
    // The caller has to keep the id and give it to `consume` as `requestId`, which ties the answer
    // to this request.
    return AuthRedirect{withQuery(service, query), id};
}

std::string ServiceProvider::metadataXml() const {
    return fill(embedded::metadata_xml, {{"entityId", addresses_.entityId},
                                         {"validUntil", formatInstant(after(clock_.now(), metadataLifetime))},
                                         {"certificate", encodeBase64(keys_.certificate)},
                                         {"logout", addresses_.logout},
                                         {"consumer", addresses_.consumer}});
}

// An artifact takes precedence when the form has both fields. The time limit covers the wait for a
// reader as well as the fetch. `useUp` comes last, so an answer that fails a check does not use up
// its id.
Result<Identity> ServiceProvider::consume(const Context& ctx, const Query& form, std::string_view requestId) {
    const Context limited = ctx.withTimeout(providerLimit);
    const std::string artifact = form.get("SAMLart");
    Assertion assertion = TRY(artifact.empty() ? readPosted(limited, form.get("SAMLResponse"), requestId)
                                               : resolveArtifact(limited, artifact, requestId).wrap("artifact"));
    TRY(useUp(assertion));
    return std::move(assertion.identity);
}

// The clock is read once here, so the checks of one answer share the same moment. Both callers ask
// for this after their wait, for a reader or for the provider, so that the time is not stale.
Expectations ServiceProvider::expecting(std::string_view requestId) const {
    return {.provider = provider_,
            .decryptionKey = keys_.privateKey,
            .audience = addresses_.entityId,
            .consumerUrl = addresses_.consumer,
            .requestId = requestId,
            .now = clock_.now()};
}

Result<Assertion> ServiceProvider::readPosted(const Context& ctx, std::string encoded, std::string_view requestId) {
    if (encoded.empty()) return Error("no SAMLResponse in the form");
    const std::string text = TRY(decodeWrappedBase64(std::move(encoded)));
    // The slot has a name so that it is held until the response has been read.
    const Slots::Slot slot = TRY(readers_.acquire(ctx));
    return readResponse(text, expecting(requestId));
}

// Two ids are at work: `id` names our request for the artifact and must come back in the
// ArtifactResponse, while `requestId` is that of the sign-in and is compared with the Response
// inside.
Result<Assertion> ServiceProvider::resolveArtifact(const Context& ctx, const std::string& artifact,
                                                   std::string_view requestId) const {
    if (artifact.size() > maxArtifactSize) return Error("too long");
    const Url resolver = TRY(resolverOf(provider_, artifact));
    const std::string id = newMessageId();
    const std::string body = fill(
        embedded::artifact_resolve_xml,
        {{"id", id}, {"now", formatInstant(clock_.now())}, {"entityId", addresses_.entityId}, {"artifact", artifact}});
    // SOAP 1.1 wants the quotes around the action as part of the header's value.
    const http::Headers headers{{"Content-Type", "text/xml; charset=utf-8"},
                                {"SOAPAction", R"("http://www.oasis-open.org/committees/security")"}};
    const outbound::Response response = TRY(http_.fetch(
        ctx, {.method = "POST", .url = resolver, .headers = headers, .body = body, .maxBodySize = maxReplySize}));
    if (!response.ok()) return Error(fmt::format("HTTP {}", response.status));
    return readArtifactResponse(response.body, id, expecting(requestId));
}

// One lock spans the clearing, the expiry test and the insertion, so of two threads with the same
// assertion only one gets through. An id can be forgotten at `expires` because the test refuses
// from that very moment: with 10:07, a second use at 10:06 meets the stored id, and one at 10:07
// the expiry.
Result<> ServiceProvider::useUp(const Assertion& assertion) {
    const std::lock_guard lock(mutex_);
    const Time now = clock_.now();
    std::erase_if(usedAssertions_, [now](const auto& used) { return used.second <= now; });
    // It may have expired, and been forgotten, since it was judged.
    if (assertion.expires <= now) return Error("the assertion has expired");
    if (!usedAssertions_.emplace(assertion.id, assertion.expires).second) return Error("the assertion was used before");
    return {};
}

}  // namespace orvane::sso
