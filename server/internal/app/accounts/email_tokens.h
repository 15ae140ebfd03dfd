#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/server.h"
#include "app/core/user.h"

/// Single-use links that are mailed to an account's address. Only the newest of each purpose works.
namespace orvane::app {

enum class LinkPurpose { verifyEmail, resetPassword };

/// Mails a new link from a background task, which only logs its failures. False, and nothing happens, when
/// the address has had its share of mail.
bool sendLink(Server& server, const User& user, LinkPurpose purpose);

/// Uses the token up and gives its account. None when it is unknown, used, expired, for another purpose or
/// for an address that the account no longer has.
Result<std::optional<std::string>> consumeToken(const db::Transaction& tx, std::string_view token, LinkPurpose purpose);

/// The account of a token that works, as `consumeToken` would give it, leaving the token as it is.
Result<std::optional<std::string>> tokenAccount(const db::Execer& db, std::string_view token, LinkPurpose purpose);

/// Whether the token, working or not, was issued to the account for the purpose.
Result<bool> wasIssuedTo(const db::Execer& db, std::string_view token, LinkPurpose purpose, std::string_view userId);

/// Ends the account's unused links of this purpose.
Result<> retireTokens(const db::Transaction& tx, std::string_view userId, LinkPurpose purpose);

}  // namespace orvane::app
