#include "apps/manifest.h"
#include "fuzzer.h"
#include "json/encode.h"

// A reviewer sees the manifest as it is written out again, so that must be valid and say the same.
void orvane::fuzz(std::string_view input) {
    const auto manifest = apps::parseManifest(input);
    if (!manifest) return;
    const std::string stored = json::encode(*manifest);
    INVARIANT(json::encode(apps::parseManifest(stored).value()) == stored);
}
