#pragma once

#include <string>
#include <string_view>

#include "base/context.h"

/// Argon2id. Each call takes 64 MiB and waits for one of a few slots, so hold no database connection.
namespace orvane::auth {

/// The text to store: parameters, a fresh salt and the key.
Result<std::string> hashPassword(const Context& ctx, std::string_view password);

}  // namespace orvane::auth
