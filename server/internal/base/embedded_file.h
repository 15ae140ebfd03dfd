#pragma once

#include <string_view>

namespace orvane {

/// A file that the build put into the program. A package's generated "embedded.h" declares one constant
/// for each of its files, and `embedded::all`, which lists them in the byte order of their names.
struct EmbeddedFile {
    std::string_view name;  ///< The path below the package's folder.
    std::string_view bytes;
};

}  // namespace orvane
