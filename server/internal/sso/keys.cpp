/*
 * Supplies the service provider's private key with its certificate, either read from PEM settings
 * or freshly made, and takes the public key out of a DER certificate. Both ways to a pair end in
 * `pairOf`, which encodes the certificate as DER and hands over the key. The two public functions
 * clear OpenSSL's per-thread error queue on leaving, so a failure here is not taken later for that
 * of another call on the same thread.
 */
#include "sso/keys.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "base/encoding.h"

namespace orvane::sso {
namespace {

using Certificate = Handle<X509, X509_free>;

constexpr unsigned generatedKeyBits = 2048;
constexpr std::string_view generatedCommonName = "Orvane SAML SP";
// The certificate starts an hour early, so a provider whose clock runs a little behind ours does
// not find it not yet valid.
constexpr Duration generatedBackdating = 1h;
constexpr std::chrono::days generatedLifetime{3650};

// OpenSSL reads the bytes in place, without a copy, so `bytes` must outlive the reader.
Handle<BIO, BIO_free> readerOf(std::string_view bytes) {
    return Handle<BIO, BIO_free>(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

/// Without it, OpenSSL would ask the terminal for the passphrase of a protected key.
int noPassphrase(char* /*buffer*/, int /*size*/, int /*writing*/, void* /*context*/) { return -1; }

Result<KeyPair> pairOf(Key key, const Certificate& certificate) {
    // The first call only measures. The second one writes and moves `end` past the last byte, so
    // it gets a pointer of its own.
    const int size = i2d_X509(certificate.get(), nullptr);
    if (size <= 0) return Error("the certificate cannot be encoded");
    std::string der(static_cast<size_t>(size), '\0');
    unsigned char* end = writableBytes(der);
    i2d_X509(certificate.get(), &end);
    return KeyPair{std::move(key), std::move(der)};
}

Result<KeyPair> loadKeyPair(std::string_view certificatePem, std::string_view keyPem) {
    const Certificate certificate(PEM_read_bio_X509(readerOf(certificatePem).get(), nullptr, noPassphrase, nullptr));
    if (!certificate) return Error("no PEM certificate found");
    Key key(PEM_read_bio_PrivateKey(readerOf(keyPem).get(), nullptr, noPassphrase, nullptr));
    if (!key) return Error("no PEM private key without a passphrase found");
    if (X509_check_private_key(certificate.get(), key.get()) != 1) return Error("the key is not the certificate's");
    return pairOf(std::move(key), certificate);
}

// The signature covers what was set before it, so X509_sign has to stay the last step. It gives
// the signature's size, hence the test for more than zero. `name` belongs to the certificate and
// is not freed here, while `usage` is, since X509_add_ext adds a copy.
bool selfSign(X509* certificate, EVP_PKEY* key, Time now) {
    const Handle<X509_EXTENSION, X509_EXTENSION_free> usage(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, "critical,digitalSignature,keyEncipherment"));
    X509_NAME* name = X509_get_subject_name(certificate);
    return usage && X509_set_version(certificate, X509_VERSION_3) == 1 &&
           ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1) == 1 &&
           X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8, unsignedBytes(generatedCommonName),
                                      static_cast<int>(generatedCommonName.size()), -1, 0) == 1 &&
           X509_set_issuer_name(certificate, name) == 1 &&
           ASN1_TIME_set(X509_getm_notBefore(certificate), unixSeconds(after(now, -generatedBackdating))) != nullptr &&
           ASN1_TIME_set(X509_getm_notAfter(certificate), unixSeconds(after(now, generatedLifetime))) != nullptr &&
           X509_set_pubkey(certificate, key) == 1 && X509_add_ext(certificate, usage.get(), -1) == 1 &&
           X509_sign(certificate, key, EVP_sha256()) > 0;
}

Result<KeyPair> generateKeyPair(Time now) {
    Key key(EVP_RSA_gen(generatedKeyBits));
    const Certificate certificate(X509_new());
    if (!key || !certificate || !selfSign(certificate.get(), key.get(), now)) return Error("no key could be generated");
    return pairOf(std::move(key), certificate);
}

}  // namespace

Result<KeyPair> loadOrGenerateSPKey(std::string_view certificatePem, std::string_view keyPem, Time now) {
    const ScopeExit forgetErrors(ERR_clear_error);
    if (certificatePem.empty() || keyPem.empty()) return generateKeyPair(now);
    return loadKeyPair(certificatePem, keyPem).wrap("SAML_SP_CERT / SAML_SP_KEY");
}

Result<Key> publicKeyOf(std::string_view certificate) {
    const ScopeExit forgetErrors(ERR_clear_error);
    const Certificate parsed(d2i_X509_bio(readerOf(certificate).get(), nullptr));
    // X509_get_pubkey adds a reference, so the key outlives `parsed`.
    Key key(parsed ? X509_get_pubkey(parsed.get()) : nullptr);
    if (!key) return Error("malformed certificate");
    return key;
}

}  // namespace orvane::sso
