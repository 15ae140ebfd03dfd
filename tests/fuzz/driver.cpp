/*
 * Hands inputs to fuzz: as libFuzzer's entry point when ORVANE_LIBFUZZER is defined, otherwise as
 * a program that replays a folder's files.
 */
#include <cstdint>
#include <filesystem>

#include "base/files.h"
#include "base/log.h"
#include "fuzzer.h"

#ifdef ORVANE_LIBFUZZER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    orvane::fuzz({reinterpret_cast<const char*>(bytes), size});
    return 0;
}

#else

int main(int count, char** arguments) {
    // An empty folder fails, so that a replay cannot pass without testing anything.
    INVARIANT(count == 2 && !std::filesystem::is_empty(arguments[1]));
    for (const auto& entry : std::filesystem::directory_iterator(arguments[1])) {
        orvane::log::info("replaying", {{"file", entry.path().native()}});
        orvane::fuzz(orvane::readFile(entry.path().native()).value());
    }
}

#endif
