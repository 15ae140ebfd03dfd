#pragma once

#include <string>

#include "outbound/client.h"

namespace orvane::storage {

struct Credentials {
    std::string accessKey;
    std::string secretKey;
    std::string region;
};

/// Adds the headers of an S3 signature, version 4, covering the body and every header already set. The
/// request's path and query must be in canonical form.
void signRequest(outbound::Request& request, const Credentials& credentials, Time now);

}  // namespace orvane::storage
