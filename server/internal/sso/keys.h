#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/handle.h"
#include "base/result.h"

namespace orvane::sso {

/// Public or private. Any number of threads may use one at once.
using Key = Handle<EVP_PKEY, EVP_PKEY_free>;

struct KeyPair {
    Key privateKey;
    std::string certificate;  ///< DER.
};

/// The pair of the two settings. Unless both are given, a new RSA key with a self-signed certificate.
Result<KeyPair> loadOrGenerateSPKey(std::string_view certificatePem, std::string_view keyPem, Time now);

/// The public key of a DER certificate, whatever its dates and its issuer.
Result<Key> publicKeyOf(std::string_view certificate);

}  // namespace orvane::sso
