#pragma once

#include "base/result.h"

/// An error that PostgreSQL reported carries its SQLSTATE as `Error::peerCode`.
namespace orvane::db {

inline constexpr ErrorKind errNoRows{"no rows in result set"};
inline constexpr ErrorKind errUniqueViolation{"unique violation"};

/// A commit, or a statement outside a transaction, was sent and no verdict came back: it may have taken
/// effect. Keep any stored object that its row would point at; an orphan is harmless, a lost one is not.
inline constexpr ErrorKind errOutcomeUnknown{"outcome unknown"};

inline bool isNoRows(const Error& error) { return error.is(errNoRows); }

/// The failure of a step that changed nothing that its caller reports on, such as a read before a write, no longer
/// taken for `errOutcomeUnknown`: so that only the write that may have happened answers that it may have.
Error nothingChanged(const Error& error);
template <class Value>
Result<Value> nothingChanged(Result<Value> result) {
    if (!result) return nothingChanged(result.error());
    return result;
}

}  // namespace orvane::db
