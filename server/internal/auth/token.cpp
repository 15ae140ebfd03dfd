/*
 * Makes random tokens and their digests, and signs texts with HMAC-SHA256. `sign` encodes payload
 * and signature apart and joins them with a dot, which the URL alphabet lacks, so `verify` can
 * split there.
 */
#include "auth/token.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"

namespace orvane::auth {

std::string newToken() { return encodeBase64(randomBytes(32), Base64::url); }

std::string hashToken(std::string_view token) { return sha256(token); }

std::string sign(std::string_view key, std::string_view payload) {
    return encodeBase64(payload, Base64::url) + '.' + encodeBase64(hmacSha256(key, payload), Base64::url);
}

Result<std::string> verify(std::string_view key, std::string_view signedText) {
    const Halves halves = splitOnce(signedText, ".");
    if (!halves.found) return Error("malformed");
    std::string payload = TRY(decodeBase64(halves.before, Base64::url));
    const std::string signature = TRY(decodeBase64(halves.after, Base64::url));
    // The signature covers the decoded payload, which is returned only once this matches.
    if (!constantTimeEqual(signature, hmacSha256(key, payload))) return Error("bad signature");
    return payload;
}

}  // namespace orvane::auth
