#pragma once

#include <string>
#include <vector>

#include "base/context.h"

namespace orvane::video {

/// Runs `command` (a program's path, then its arguments) in `folder`, and fails unless it ends with status 0.
/// It gets none of our environment, descriptors or signal settings, and its output is dropped. When the context
/// ends first it is killed, with whatever it has started. It has always been reaped when this returns.
Result<> runProgram(const Context& ctx, std::vector<std::string> command, const std::string& folder);

}  // namespace orvane::video
