#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane {

struct MailAddress {
    std::string name;     ///< The display name, unquoted; may be empty.
    std::string address;  ///< local@domain
};

/// Reads one address: bare, or in angle brackets after an optional display name. Quoted local parts,
/// comments and groups are refused.
Result<MailAddress> parseMailAddress(std::string_view text);

}  // namespace orvane
