/*
 * Verifies an ID token in three steps: signature, claims, nonce. SignedToken wraps the parsed
 * token and matches it against keys; IdTokenVerifier takes those keys from its cache or fetches
 * them, and reads the payload only once a key has verified the signature. The cached set is the
 * one state that changes: it is guarded by `mutex_` and replaced as a whole, so several threads
 * can verify at once.
 */
#include "sso/id_token.h"

#include <cjose/cjose.h>
#include <openssl/err.h>

#include <algorithm>

#include "base/crypto.h"
#include "base/handle.h"
#include "base/text.h"
#include "sso/fetch.h"

namespace orvane::sso {
namespace {

constexpr Duration keyLifetime = 1h;
constexpr std::chrono::seconds notBeforeSkew = 5min;

/// A token in compact form whose signature is yet to be checked.
class SignedToken {
public:
    static Result<SignedToken> parse(std::string_view text) {
        SignedToken token;
        token.jws_.reset(cjose_jws_import(text.data(), text.size(), nullptr));
        if (!token.jws_) return Error("malformed token");
        // Without this check, a key that lacks "kty" would match the empty type in fits.
        if (token.keyType().empty()) return Error("unsupported algorithm");
        return token;
    }

    bool isSignedByAny(const json::Array& keys) const {
        return std::ranges::any_of(keys, [this](const json::Value& key) { return fits(key) && isSignedBy(key); });
    }

    Result<std::string> payload() const {
        uint8_t* bytes = nullptr;
        size_t size = 0;
        if (!cjose_jws_get_plaintext(jws_.get(), &bytes, &size, nullptr)) return Error("malformed token");
        // The bytes belong to the jws, so they are copied. Nothing here checks the signature:
        // isSignedByAny has to come first.
        return std::string(reinterpret_cast<const char*>(bytes), size);
    }

private:
    std::string_view header(const char* name) const {
        const char* value = cjose_header_get(cjose_jws_get_protected(jws_.get()), name, nullptr);
        return value != nullptr ? value : "";
    }

    /// Empty for "none" and for HMAC, with which anyone who has the published key could sign.
    std::string_view keyType() const {
        const std::string_view algorithm = header("alg");
        if (algorithm.starts_with("RS") || algorithm.starts_with("PS")) return "RSA";
        return algorithm.starts_with("ES") ? "EC" : "";
    }

    bool fits(const json::Value& key) const {
        // A key without "use" is accepted, and a token without "kid" may be tried against each key
        // of its type.
        return key["kty"].text() == keyType() && key["use"].text() != "enc" &&
               (header("kid").empty() || key["kid"].text() == header("kid"));
    }

    bool isSignedBy(const json::Value& key) const {
        // OpenSSL queues errors per thread; those left by a key that did not match could otherwise
        // surface in a later, unrelated call.
        const ScopeExit forgetErrors(ERR_clear_error);
        const std::string text = json::encode(key);
        const Handle<cjose_jwk_t, cjose_jwk_release> jwk(cjose_jwk_import(text.data(), text.size(), nullptr));
        return jwk && cjose_jws_verify(jws_.get(), jwk.get(), nullptr);
    }

    Handle<cjose_jws_t, cjose_jws_release> jws_;
};

bool namesAudience(const json::Value& claim, const std::string& audience) {
    const auto isOurs = [&audience](const json::Value& each) { return each.text() == audience; };
    return isOurs(claim) || std::ranges::any_of(claim.elements(), isOurs);
}

}  // namespace

Result<std::string> IdTokenVerifier::verify(const Context& ctx, std::string_view token, std::string_view nonce) const {
    std::string payload = TRY(signedPayload(ctx, token).wrap("id token"));
    const json::Value claims = TRY(json::parse(payload).wrap("id token"));
    TRY(checkClaims(claims).wrap("id token"));
    if (!constantTimeEqual(claims["nonce"].text(), nonce)) return Error("nonce mismatch");
    return payload;
}

Result<std::string> IdTokenVerifier::signedPayload(const Context& ctx, std::string_view token) const {
    const SignedToken signedToken = TRY(SignedToken::parse(token));
    // A token that no cached key fits may be signed with a newly published one, so the keys are
    // fetched once more before it is refused.
    if (const auto cached = cachedKeys(); !cached || !signedToken.isSignedByAny(cached->keys)) {
        const auto fresh = TRY(fetchKeys(ctx).wrap("fetch keys"));
        if (!signedToken.isSignedByAny(fresh->keys)) return Error("not signed with a key of the provider");
    }
    return signedToken.payload();
}

std::shared_ptr<const IdTokenVerifier::KeySet> IdTokenVerifier::cachedKeys() const {
    const std::lock_guard lock(mutex_);
    // The shared pointer keeps this set alive for its reader even if another thread replaces it
    // meanwhile.
    return keySet_ && clock_.monotonic() - keySet_->fetched < keyLifetime ? keySet_ : nullptr;
}

Result<std::shared_ptr<const IdTokenVerifier::KeySet>> IdTokenVerifier::fetchKeys(const Context& ctx) const {
    const json::Value document = TRY(fetchJson(ctx, http_, settings_.keysUrl));
    auto fresh = std::make_shared<const KeySet>(KeySet{document["keys"].elements(), clock_.monotonic()});
    // Locked only after the fetch, so that a slow provider does not hold up readers of the cache.
    // Two threads may both fetch; the last to lock leaves its set.
    const std::lock_guard lock(mutex_);
    keySet_ = fresh;
    return fresh;
}

Result<> IdTokenVerifier::checkClaims(const json::Value& claims) const {
    const std::string& issuer = claims["iss"].text();
    if (std::ranges::count(settings_.issuers, issuer) == 0) return Error("issued by " + quote(issuer));
    if (!namesAudience(claims["aud"], settings_.audience)) return Error("meant for another audience");

    const auto now = static_cast<double>(unixSeconds(clock_.now()));
    // A missing "exp" counts as 0 and so as expired, while a missing "nbf" passes. Only "nbf" has
    // leeway: at second 1000, 1300 passes and 1301 fails, but an "exp" of 1000 is already over.
    if (claims["exp"].number().value_or(0) <= now) return Error("expired");
    if (claims["nbf"].number().value_or(0) > now + notBeforeSkew.count()) return Error("not valid yet");
    if (claims["sub"].text().empty()) return Error("no subject");
    return {};
}

}  // namespace orvane::sso
