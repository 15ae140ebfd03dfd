#pragma once

#include "app/core/server.h"

/// What the notification loop does about comments. Several processes may run these at once.
namespace orvane::app {

/// Turns each saved set of comments into notifications, and decides when those should be e-mailed.
Result<> processCommentEvents(const Server& server, const Context& ctx);

/// Queues one e-mail for each person and design whose earliest waiting notification is due.
Result<> sendCommentEmails(const Server& server, const Context& ctx);

}  // namespace orvane::app
