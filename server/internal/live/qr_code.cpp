/*
 * Draws a text as a QR code: libqrencode yields a square matrix of modules, and the dark ones
 * become unit squares in one SVG path over a white background.
 */
#include "live/qr_code.h"

#include <fmt/core.h>
#include <qrencode.h>

#include "base/encoding.h"
#include "base/handle.h"

namespace orvane::live {

Result<std::string> qrSVG(std::string_view text) {
    // The quiet zone that scanners need, in modules. It counts on both sides, so a code 21 wide
    // gets a viewBox of 29.
    constexpr int border = 4;
    // Zero lets the library pick the smallest version that fits.
    constexpr int smallestVersion = 0;
    const Handle<QRcode, QRcode_free> code(
        QRcode_encodeData(static_cast<int>(text.size()), unsignedBytes(text), smallestVersion, QR_ECLEVEL_M));
    if (!code) return Error::fromErrno("encode QR code");

    std::string path;
    for (int row = 0; row < code->width; ++row) {
        for (int column = 0; column < code->width; ++column) {
            // Only the lowest bit tells the colour; the others are flags.
            const bool isDark = (code->data[row * code->width + column] & 1) != 0;
            if (isDark) path += fmt::format("M{} {}h1v1h-1z", column + border, row + border);
        }
    }
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {0} {0}" shape-rendering="crispEdges">)"
                       R"(<rect width="{0}" height="{0}" fill="#fff"/><path d="{1}" fill="#000"/></svg>)",
                       code->width + 2 * border, path);
}

}  // namespace orvane::live
