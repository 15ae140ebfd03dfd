// The work that needs no server, for bench/main.js.
//
//   library_bench merge SNAPSHOT BATCHES [COUNT]   prints the best time of several merges, in milliseconds; with a
//                                                  count, each timed span holds that many merges, one after another
//   library_bench thumbnail PICTURE        makes one thumbnail

#include <fmt/core.h>

#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "docops/document.h"
#include "imaging/picture.h"

namespace orvane {
namespace {

/// A span of a few milliseconds is as long as the clock's and the scheduler's hiccups, so a small merge is timed
/// `count` times in a row.
Result<> merge(const std::string& snapshot, const std::string& batches, int count) {
    Duration best = Duration::max();
    for (int round = 0; round < 30; ++round) {
        const Instant start = systemClock().monotonic();
        for (int merged = 0; merged < count; ++merged) TRY(docops::mergeBatches(snapshot, batches));
        best = std::min(best, systemClock().monotonic() - start);
    }
    fmt::print("{}\n", best / 1.0ms / count);
    return {};
}

Result<> run(const std::vector<std::string_view>& arguments) {
    if ((arguments.size() == 3 || arguments.size() == 4) && arguments[0] == "merge") {
        const int count = arguments.size() == 4 ? static_cast<int>(parseInteger(arguments[3]).value_or(0)) : 1;
        if (count < 1) return Error("expected a count of at least 1");
        return merge(TRY(readFile(arguments[1])), TRY(readFile(arguments[2])), count);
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
