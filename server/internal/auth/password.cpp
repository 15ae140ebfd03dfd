#include "auth/password.h"

#include <argon2.h>
#include <fmt/core.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/slots.h"

namespace orvane::auth {
namespace {

struct Cost {
    uint32_t memoryKiB = 65536;
    uint32_t passes = 2;
    uint32_t lanes = 2;
};

Result<std::string> deriveKey(const Context& ctx, std::string_view password, std::string_view salt, const Cost& cost,
                              size_t keySize) {
    static Slots slots(3);
    const Slots::Slot slot = TRY(slots.acquire(ctx));
    std::string key(keySize, '\0');
    const int status = argon2id_hash_raw(cost.passes, cost.memoryKiB, cost.lanes, password.data(), password.size(),
                                         salt.data(), salt.size(), key.data(), key.size());
    if (status != ARGON2_OK) return Error(argon2_error_message(status));
    return key;
}

}  // namespace

Result<std::string> hashPassword(const Context& ctx, std::string_view password) {
    constexpr Cost cost;
    const std::string salt = randomBytes(16);
    const std::string key = TRY(deriveKey(ctx, password, salt, cost, 32));
    return fmt::format("$argon2id$v=19$m={},t={},p={}${}${}", cost.memoryKiB, cost.passes, cost.lanes,
                       encodeBase64(salt, Base64::unpadded), encodeBase64(key, Base64::unpadded));
}

}  // namespace orvane::auth
