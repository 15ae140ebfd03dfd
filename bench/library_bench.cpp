// The work that needs no server, for bench/main.js.
//
//   library_bench merge SNAPSHOT BATCHES   prints the best time of several merges, in milliseconds
//   library_bench thumbnail PICTURE        makes one thumbnail

#include <fmt/core.h>

#include <vector>

#include "base/files.h"
#include "docops/document.h"
#include "imaging/picture.h"

namespace orvane {
namespace {

Result<> merge(const std::string& snapshot, const std::string& batches) {
    Duration best = Duration::max();
    for (int round = 0; round < 30; ++round) {
        const Instant start = systemClock().monotonic();
        TRY(docops::mergeBatches(snapshot, batches));
        best = std::min(best, systemClock().monotonic() - start);
    }
    fmt::print("{}\n", best / 1.0ms);
    return {};
}

Result<> run(const std::vector<std::string_view>& arguments) {
    if (arguments.size() == 3 && arguments[0] == "merge") {
        return merge(TRY(readFile(arguments[1])), TRY(readFile(arguments[2])));
    }
    if (arguments.size() != 2 || arguments[0] != "thumbnail") return Error("unknown command");
    TRY(imaging::thumbnailJPEG({}, TRY(readFile(arguments[1]))));
    return {};
}

}  // namespace
}  // namespace orvane

int main(int count, char** arguments) {
    const auto outcome = orvane::run({arguments + 1, arguments + count});
    if (!outcome) fmt::print(stderr, "{}\n", outcome.error().text());
    return outcome ? 0 : 1;
}
