#pragma once

#include <string_view>

#include "db/session.h"

namespace orvane::app {

/// Begins a transaction that waits for any other that has locked this account: for changes that read first, such
/// as a check against a limit. Rows that merely refer to the account can still be written meanwhile.
inline Result<db::Transaction> lockAccount(const db::Session& db, std::string_view userId) {
    db::Transaction transaction = TRY(db.begin());
    TRY(transaction.exec("SELECT FROM users WHERE id = $1 FOR NO KEY UPDATE", userId));
    return transaction;
}

}  // namespace orvane::app
