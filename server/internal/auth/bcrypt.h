#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

/// For the passwords of published sites. Accounts use "auth/password.h".
namespace orvane::auth {

inline constexpr size_t maxBcryptPasswordSize = 72;

/// Whether bcrypt takes in all of `password`: it stops at a NUL, and after `maxBcryptPasswordSize` bytes.
bool fitsBcrypt(std::string_view password);

/// The text to store, at cost 10. Fails for a password that does not fit.
Result<std::string> hashBcrypt(std::string_view password);

/// False too for a password that does not fit, and for a hash that cannot be read.
bool matchesBcrypt(std::string_view password, const std::string& stored);

}  // namespace orvane::auth
