/*
 * Brings email addresses to one comparable form and records when an account has proven its
 * address.
 */
#include "app/accounts/email_address.h"

#include "base/mail_address.h"
#include "base/text.h"

namespace orvane::app {

std::optional<std::string> normalizeEmail(std::string_view text) {
    constexpr size_t maxAddressSize = 254;
    std::string address = toLower(trim(text));
    if (address.size() > maxAddressSize) return std::nullopt;
    const auto parsed = parseMailAddress(address);
    // Text can parse and still hold more than the address, such as a display name; the comparison
    // turns that away.
    if (!parsed || parsed->address != address) return std::nullopt;
    return address;
}

Result<> proveAddress(const db::Execer& db, std::string_view userId) {
    TRY(db.exec("UPDATE users SET email_verified_at = coalesce(email_verified_at, now()) WHERE id = $1", userId));
    return {};
}

}  // namespace orvane::app
