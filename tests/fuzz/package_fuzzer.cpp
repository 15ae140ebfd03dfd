#include "base/url.h"
#include "fuzzer.h"
#include "marketplace/package.h"

// These names are joined to a cache's folder.
void orvane::fuzz(std::string_view input) {
    const auto package = marketplace::readPackage(input);
    if (!package) return;
    for (const auto& [name, content] : package->files) {
        INVARIANT(cleanPath(name) == '/' + name && !name.ends_with('/') && !name.contains('\0'));
    }
}
