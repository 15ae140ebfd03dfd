#pragma once

#include <string>
#include <vector>

#include "app/core/server.h"

namespace orvane::app {

/// Removes objects that nothing points at any more, even when the client has left. A failure is only
/// logged: an orphan is harmless.
void discardObjects(const Server& server, const std::vector<std::string>& keys);

/// `discardObjects` for objects whose row could not be written, unless `failure` leaves open whether it was.
void discardUnlessWritten(const Server& server, const Error& failure, const std::vector<std::string>& keys);

}  // namespace orvane::app
