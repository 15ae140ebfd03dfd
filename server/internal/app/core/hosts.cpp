/*
 * Compares the request's host with that of the configured developer address; without a usable
 * address nothing matches.
 */
#include "app/core/hosts.h"

#include "base/text.h"

namespace orvane::app {

bool onDeveloperHost(const config::Config& cfg, const http::Request& request) {
    if (cfg.developerUrl.empty()) return false;
    const auto url = Url::parse(cfg.developerUrl);
    return url && equalAsciiFold(url->host(), request.host);
}

}  // namespace orvane::app
