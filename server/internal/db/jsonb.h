#pragma once

#include "json/value.h"

namespace orvane::db {

/// Whether a jsonb column can hold the value at about its size. It refuses NUL, and writes every number out
/// in full, so that "1e100000" would come back as 100 KB.
bool fitsJsonb(const json::Value& value);

}  // namespace orvane::db
