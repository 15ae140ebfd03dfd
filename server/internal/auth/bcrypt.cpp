/*
 * Hashes passwords with bcrypt through the system's crypt library and checks them against stored
 * hashes. Making a hash and checking one both go through `hashWith`; they differ in the setting,
 * which is either fresh with a random salt or the stored hash itself.
 */
#include "auth/bcrypt.h"

#include <crypt.h>

#include <array>
#include <memory>

#include "base/crypto.h"

namespace orvane::auth {
namespace {

constexpr unsigned long cost = 10;
constexpr int saltSize = 16;

/// `setting` names the method, the cost and the salt; a stored hash begins with its own.
Result<std::string> hashWith(std::string_view password, const char* setting) {
    if (!fitsBcrypt(password)) return Error("bcrypt would cut the password short");
    // `crypt_data` takes tens of kilobytes, so it is kept off the stack.
    const auto workspace = std::make_unique<crypt_data>();
    const char* hash = crypt_rn(std::string(password).c_str(), setting, workspace.get(), sizeof(crypt_data));
    if (hash == nullptr) return Error::fromErrno("bcrypt");
    return std::string(hash);
}

}  // namespace

bool fitsBcrypt(std::string_view password) {
    // A C string ends at its first NUL, so "a\0b" would otherwise hash the same as "a".
    return password.size() <= maxBcryptPasswordSize && !password.contains('\0');
}

Result<std::string> hashBcrypt(std::string_view password) {
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
    const std::string salt = randomBytes(saltSize);
    if (crypt_gensalt_rn("$2b$", cost, salt.data(), saltSize, setting.data(), CRYPT_GENSALT_OUTPUT_SIZE) == nullptr) {
        return Error::fromErrno("bcrypt salt");
    }
    return hashWith(password, setting.data());
}

bool matchesBcrypt(std::string_view password, const std::string& stored) {
    const auto hash = hashWith(password, stored.c_str());
    // A stored hash that crypt can't use, or a password that is too long, counts as no match.
    return hash && constantTimeEqual(*hash, stored);
}

}  // namespace orvane::auth
