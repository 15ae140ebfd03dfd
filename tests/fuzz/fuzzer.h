#pragma once

#include <string_view>

namespace orvane {

/// Each fuzzer's one function: feeds `input` to a parser, and holds the outcome to its promises with INVARIANT.
void fuzz(std::string_view input);

}  // namespace orvane
