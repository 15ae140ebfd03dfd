#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/session.h"

namespace orvane::app {

/// The trimmed, lower-case form in which every address is stored and compared; none unless `text` is one
/// bare address of at most 254 bytes.
std::optional<std::string> normalizeEmail(std::string_view text);

/// Marks the account's address as proven, keeping the time of the first proof.
Result<> proveAddress(const db::Execer& db, std::string_view userId);

}  // namespace orvane::app
