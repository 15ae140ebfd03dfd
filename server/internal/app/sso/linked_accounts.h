#pragma once

#include <string>

#include "app/sso/provider.h"
#include "db/session.h"
#include "sso/identity.h"

namespace orvane::app {

/// The id of the account that `identity` signs in to: the one that is linked to its subject, unchanged; else
/// the one with its address, which it takes over; else a new one. The last two need a verified address.
///
/// Whoever made an account without proving its address loses the password and every session to the take-over.
/// Fails when the address belongs to an account that is linked to another subject of this provider.
Result<std::string> upsertLinkedUser(const db::Session& db, Provider provider, const sso::Identity& identity);

}  // namespace orvane::app
