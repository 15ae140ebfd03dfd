#pragma once

#include "http/message.h"

namespace orvane::http {

/// The fields of a posted form, URL-encoded or multipart; empty for a body of any other type. Files in
/// a multipart form are left out. Fails as `Request::readBody` does, or on a malformed multipart body.
Result<Query> readForm(Request& request, size_t limit);

}  // namespace orvane::http
