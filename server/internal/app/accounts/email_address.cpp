#include "app/accounts/email_address.h"

#include "base/mail_address.h"
#include "base/text.h"

namespace orvane::app {

std::optional<std::string> normalizeEmail(std::string_view text) {
    constexpr size_t maxAddressSize = 254;
    std::string address = toLower(trim(text));
    if (address.size() > maxAddressSize) return std::nullopt;
    const auto parsed = parseMailAddress(address);
    if (!parsed || parsed->address != address) return std::nullopt;
    return address;
}

}  // namespace orvane::app
