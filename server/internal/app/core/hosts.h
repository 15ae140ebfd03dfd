#pragma once

#include "config/config.h"
#include "http/message.h"

namespace orvane::app {

/// Whether the request came to the host and port of `DEVELOPER_URL`, in any case.
bool onDeveloperHost(const config::Config& cfg, const http::Request& request);

}  // namespace orvane::app
