/*
 * Encrypts and decrypts short values with AES-256-GCM under a key derived from one secret. `seal`
 * and `open` share `transform`, which runs the cipher in either direction, and agree on the layout
 * of nonce, ciphertext and tag. The place is authenticated but not stored, so the caller must give
 * the same one to open a value.
 */
#include "apps/key_cipher.h"

#include <openssl/evp.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/handle.h"

namespace orvane::apps {
namespace {

constexpr ErrorKind errNotSet{"APP_KEYS_SECRET is not set"};
constexpr ErrorKind errCipher{"the value can't be sealed or opened"};

constexpr size_t minSecretSize = 32;
// The nonce length that OpenSSL assumes for GCM, so it needs no setting.
constexpr size_t nonceSize = 12;
constexpr size_t tagSize = 16;

enum class Direction { open = 0, seal = 1 };  // As OpenSSL numbers them.

/// Sealing writes `tag`; opening checks it.
Result<std::string> transform(Direction direction, std::string_view key, std::string_view nonce, std::string_view place,
                              std::string_view input, std::string& tag) {
    const Handle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> owner(EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX* const cipher = owner.get();
    const auto exchangeTag = [&](int command) {
        return EVP_CIPHER_CTX_ctrl(cipher, command, tagSize, tag.data()) == 1;
    };
    std::string output(input.size(), '\0');
    int size = 0;
    // The order matters: the place goes in without an output, as authenticated data, before the
    // input. Opening must set the tag before the final call, which checks it; sealing can read it
    // only afterwards.
    const bool done =
        cipher != nullptr &&
        EVP_CipherInit(cipher, EVP_aes_256_gcm(), unsignedBytes(key), unsignedBytes(nonce),
                       static_cast<int>(direction)) == 1 &&
        EVP_CipherUpdate(cipher, nullptr, &size, unsignedBytes(place), static_cast<int>(place.size())) == 1 &&
        EVP_CipherUpdate(cipher, writableBytes(output), &size, unsignedBytes(input), static_cast<int>(input.size())) ==
            1 &&
        (direction == Direction::seal || exchangeTag(EVP_CTRL_GCM_SET_TAG)) &&
        EVP_CipherFinal_ex(cipher, writableBytes(output) + output.size(), &size) == 1 &&
        (direction == Direction::open || exchangeTag(EVP_CTRL_GCM_GET_TAG));
    // Decrypted bytes are unverified until the final call succeeds, so none are returned after a
    // failure.
    if (!done) return errCipher;
    return output;
}

}  // namespace

// A SHA-256 digest has the 32 bytes that an AES-256 key needs, however long the secret is.
KeyCipher::KeyCipher(std::string_view secret) : key_(secret.size() < minSecretSize ? "" : sha256(secret)) {}

Result<std::string> KeyCipher::seal(std::string_view value, std::string_view place) const {
    if (!available()) return errNotSet;
    // GCM loses its protection when a nonce repeats under one key, so each value gets a new one.
    const std::string nonce = randomBytes(nonceSize);
    std::string tag(tagSize, '\0');
    const std::string ciphertext = TRY(transform(Direction::seal, key_, nonce, place, value, tag));
    return nonce + ciphertext + tag;
}

Result<std::string> KeyCipher::open(std::string_view sealed, std::string_view place) const {
    if (!available()) return errNotSet;
    // Keeps the subtractions below from wrapping. Exactly 28 bytes is a sealed empty value.
    if (sealed.size() < nonceSize + tagSize) return errCipher;
    std::string tag(sealed.substr(sealed.size() - tagSize));
    const std::string_view ciphertext = sealed.substr(nonceSize, sealed.size() - nonceSize - tagSize);
    return transform(Direction::open, key_, sealed.substr(0, nonceSize), place, ciphertext, tag);
}

}  // namespace orvane::apps
