#pragma once

#include <string>
#include <string_view>

#include "app/core/routes.h"
#include "app/core/rpc.h"
#include "base/encoding.h"

/// The checks that this folder's routes share. Each fails with the refusal to answer.
namespace orvane::app {

template <class Body>
Result<Body> readAccountRequest(http::Request& request) {
    auto body = readJSON<Body>(request, 16 * KiB);
    if (!body) return errInvalid("Invalid request.");
    return body;
}

/// Counts one attempt under `key`.
Result<> admitAttempt(Server& server, const std::string& key);
/// The address as `normalizeEmail` gives it.
Result<std::string> requireEmail(std::string_view text);
Result<> checkNewPassword(std::string_view password);
/// `requireUser`, in the words of the account routes.
Result<User> requireSignedIn(const Server& server, const http::Request& request);

/// A 500 that says what could not be done.
Error errCouldNot(std::string_view action);

}  // namespace orvane::app
