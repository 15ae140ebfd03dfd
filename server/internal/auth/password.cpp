/*
 * Turns passwords into self-describing Argon2id texts and checks passwords against them. Hashing,
 * verifying and the dummy check all go through `deriveKey`, which takes a slot from one
 * process-wide set before it does the costly work. `hashPassword` writes the cost, salt and key
 * into the text and `verifyPassword` reads them back, so texts already stored still verify after
 * the default cost changes.
 */
#include "auth/password.h"

#include <argon2.h>
#include <fmt/core.h>
#include <re2/re2.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/slots.h"
#include "base/text.h"

namespace orvane::auth {
namespace {

constexpr size_t saltSize = 16;
constexpr size_t newKeySize = 32;

struct Cost {
    uint32_t memoryKiB = 65536;
    uint32_t passes = 2;
    uint32_t lanes = 2;
};

Result<std::string> deriveKey(const Context& ctx, std::string_view password, std::string_view salt, const Cost& cost,
                              size_t keySize) {
    // `slot` is held until the return, so it covers the whole derivation. At the default cost, 3
    // slots bound the memory in use to 3 x 64 = 192 MiB.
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
    const std::string salt = randomBytes(saltSize);
    const std::string key = TRY(deriveKey(ctx, password, salt, cost, newKeySize));
    return fmt::format("$argon2id$v=19$m={},t={},p={}${}${}", cost.memoryKiB, cost.passes, cost.lanes,
                       encodeBase64(salt, Base64::unpadded), encodeBase64(key, Base64::unpadded));
}

Result<bool> verifyPassword(const Context& ctx, std::string_view password, std::string_view stored) {
    static const RE2 parameters(R"(m=(\d+),t=(\d+),p=(\d+))");
    const auto pieces = split(stored, "$");
    Cost cost;
    // The text starts with "$", so pieces[0] is empty and the name is in pieces[1]. RE2 also
    // refuses a number too large for its uint32_t.
    if (pieces.size() != 6 || pieces[1] != "argon2id" ||
        !RE2::FullMatch(pieces[3], parameters, &cost.memoryKiB, &cost.passes, &cost.lanes) || cost.lanes > UINT8_MAX) {
        return Error("unsupported hash format");
    }
    const std::string salt = TRY(decodeBase64(pieces[4], Base64::unpadded));
    const std::string key = TRY(decodeBase64(pieces[5], Base64::unpadded));
    return constantTimeEqual(TRY(deriveKey(ctx, password, salt, cost, key.size())), key);
}

void burnPasswordCheck(const Context& ctx, std::string_view password) {
    // Uses the cost and key size that `hashPassword` gives new texts, as the time depends on them.
    ignore(deriveKey(ctx, password, std::string(saltSize, '\0'), Cost(), newKeySize));  // Only the work is wanted.
}

}  // namespace orvane::auth
