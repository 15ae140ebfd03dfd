/*
 * Reads base64 keys and wraps OpenSSL's one-shot Ed25519 calls. Signing treats a wrong key length
 * or an OpenSSL failure as a broken invariant, whereas verifying answers false to both.
 */
#include "marketplace/signature.h"

#include <openssl/evp.h>

#include "base/encoding.h"
#include "base/handle.h"
#include "base/text.h"

namespace orvane::marketplace {
namespace {

using Key = Handle<EVP_PKEY, EVP_PKEY_free>;
using Operation = Handle<EVP_MD_CTX, EVP_MD_CTX_free>;

// 64 - 32 = 32 leading bytes, which are all that OpenSSL takes as a raw Ed25519 private key.
constexpr size_t seedSize = privateKeySize - publicKeySize;
constexpr size_t signatureSize = 64;

}  // namespace

Result<std::string> parseKey(std::string_view text, size_t size) {
    auto key = decodeBase64(trim(text));
    // The length is checked after decoding, since the text cannot tell: 32 and 33 bytes both take
    // 44 base64 characters.
    if (!key || key->size() != size) return Error("key is not valid base64 of the right length");
    return key;
}

std::string signBytes(std::string_view privateKey, std::string_view bytes) {
    INVARIANT(privateKey.size() == privateKeySize);
    const Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, unsignedBytes(privateKey), seedSize));
    const Operation operation(EVP_MD_CTX_new());
    std::string signature(signatureSize, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    size_t size = signature.size();
    INVARIANT(key && operation && EVP_DigestSignInit(operation.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestSign(operation.get(), writableBytes(signature), &size, unsignedBytes(bytes), bytes.size()) ==
                  1);
    return signature;
}

bool verifyBytes(std::string_view publicKey, std::string_view bytes, std::string_view signature) {
    const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, unsignedBytes(publicKey), publicKey.size()));
    const Operation operation(EVP_MD_CTX_new());
    // The null checks must stay ahead of the OpenSSL calls; a public key of the wrong length gives
    // a null key.
    return key && operation && signature.size() == signatureSize &&
           EVP_DigestVerifyInit(operation.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(operation.get(), unsignedBytes(signature), signature.size(), unsignedBytes(bytes),
                            bytes.size()) == 1;
}

}  // namespace orvane::marketplace
