/*
 * Wraps OpenSSL's random source, SHA-256, HMAC and constant-time comparison in functions on
 * strings. A failed library call trips `INVARIANT` instead of returning an error to the caller.
 */
#include "base/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "base/encoding.h"

namespace orvane {
namespace {

constexpr size_t digestSize = 32;

/// Fetched once: OpenSSL's lookup by name takes a lock and costs more than a short digest.
const EVP_MD* sha256Algorithm() {
    static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return algorithm;
}

}  // namespace

std::string randomBytes(size_t count) {
    std::string bytes(count, '\0');
    INVARIANT(RAND_bytes(writableBytes(bytes), static_cast<int>(count)) == 1);
    return bytes;
}

std::string randomString(std::string_view alphabet, size_t count) {
    constexpr size_t byteValues = 256;
    // An empty alphabet would divide by zero below. One of more than 256 bytes would make
    // `fairLimit` 0, and the loop would never end.
    INVARIANT(!alphabet.empty() && alphabet.size() <= byteValues);
    // Bytes from here up would favour the start of the alphabet.
    const size_t fairLimit = byteValues - byteValues % alphabet.size();
    std::string text;
    while (text.size() < count) {
        // Refused draws leave the text short, so another round asks for just the missing
        // characters. The 36 characters of `idAlphabet` give a limit of 252: bytes 252 to 255 are
        // dropped, and each character keeps exactly 7 byte values.
        for (const char byte : randomBytes(count - text.size())) {
            const size_t draw = static_cast<unsigned char>(byte);
            if (draw < fairLimit) text += alphabet[draw % alphabet.size()];
        }
    }
    return text;
}

std::string sha256(std::string_view bytes) {
    std::string digest(digestSize, '\0');
    INVARIANT(EVP_Digest(bytes.data(), bytes.size(), writableBytes(digest), nullptr, sha256Algorithm(), nullptr) == 1);
    return digest;
}

std::string sha256Hex(std::string_view bytes) { return encodeHex(sha256(bytes)); }

std::string hmacSha256(std::string_view key, std::string_view bytes) {
    std::string digest(digestSize, '\0');
    // An empty view may hold a null pointer, which OpenSSL can take for a key that was not given.
    INVARIANT(HMAC(sha256Algorithm(), key.empty() ? "" : key.data(), static_cast<int>(key.size()), unsignedBytes(bytes),
                   bytes.size(), writableBytes(digest), nullptr) != nullptr);
    return digest;
}

bool constantTimeEqual(std::string_view left, std::string_view right) {
    // The sizes must match first, since CRYPTO_memcmp reads the same count from both sides.
    return left.size() == right.size() && CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

}  // namespace orvane
