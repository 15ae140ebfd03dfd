#pragma once

namespace orvane::app {

struct Server;

void registerPasswordAccounts(Server& server);

}  // namespace orvane::app
