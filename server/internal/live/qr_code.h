#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::live {

/// An SVG document of the text's QR code, at error correction level M. Fails for a text that no code can hold.
Result<std::string> qrSVG(std::string_view text);

}  // namespace orvane::live
