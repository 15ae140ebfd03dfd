#pragma once

#include <string>
#include <string_view>

#include "base/context.h"

/// Argon2id. Each call takes 64 MiB and waits for one of a few slots, so hold no database connection.
namespace orvane::auth {

/// The text to store: parameters, a fresh salt and the key.
Result<std::string> hashPassword(const Context& ctx, std::string_view password);

/// Whether `password` is the one behind `stored`, under the parameters that `stored` names. Fails when
/// `stored` cannot be read.
Result<bool> verifyPassword(const Context& ctx, std::string_view password, std::string_view stored);

/// Takes as long as `verifyPassword`, for a sign-in that has no hash to check.
void burnPasswordCheck(const Context& ctx, std::string_view password);

}  // namespace orvane::auth
