/*
 * Picks a memory target once, from the environment or the container, then has the scheduler
 * compare resident memory with it four times a second and purge the allocator when it comes close.
 * The same allocator counters feed the metrics and the text report. With ORVANE_SANITIZED defined
 * there are no jemalloc calls: the counters read 0, so the check finds nothing to release.
 */
#include "memlimit/memlimit.h"

#ifndef ORVANE_SANITIZED
#include <jemalloc/jemalloc.h>
#endif

#include <fmt/core.h>

#include <algorithm>

#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"

#ifndef ORVANE_SANITIZED
// Without its background thread the allocator returns memory only while the program is allocating.
const char* malloc_conf = "background_thread:true,max_background_threads:1,narenas:8";
#endif

namespace orvane::memlimit {
namespace {

constexpr int64_t largestLimit = (int64_t{1} << 60) - 1;

#ifdef ORVANE_SANITIZED
int64_t allocatorFigure(const char* /*name*/) { return 0; }
void releaseFreeMemory() {}
#else
int64_t allocatorFigure(const char* name) {
    // jemalloc serves its statistics from a snapshot, and writing the epoch refreshes it. Without
    // this write each call would see the old figures.
    uint64_t epoch = 1;
    mallctl("epoch", nullptr, nullptr, &epoch, sizeof epoch);
    size_t value = 0;
    size_t size = sizeof value;
    return mallctl(name, &value, &size, nullptr, 0) == 0 ? static_cast<int64_t>(value) : 0;
}

void releaseFreeMemory() {
    // This index stands for all arenas at once. A purge gives back their unused dirty pages now
    // instead of letting them decay.
    mallctl(fmt::format("arena.{}.purge", MALLCTL_ARENAS_ALL).c_str(), nullptr, nullptr, nullptr, 0);
}
#endif

int64_t threadCount() {
    // Takes what stands between the label and the line's end, so "Threads:\t12" gives 12. An
    // unreadable file gives 1.
    const std::string status = readFile("/proc/self/status").value_or("");
    return parseInteger(trim(splitOnce(splitOnce(status, "Threads:").after, "\n").before)).value_or(1);
}

/// 0 for no limit.
Result<int64_t> chooseTarget() {
    // An empty variable counts as unset and leaves the choice to the container.
    if (const std::string given = rawEnv("GOMEMLIMIT"); !given.empty()) {
        if (given == "off") return 0;
        if (const auto count = parseByteCount(given)) return *count;
        return Error(fmt::format("GOMEMLIMIT must be a number of bytes such as 512MiB, or off, got {}", quote(given)));
    }
    const int64_t limit = cgroupLimit();
    // Dividing first keeps the product within 64 bits, since nine times the largest limit would
    // not fit. 512 MiB gives 483183819 bytes, and 0 stays 0, which means no limit.
    const int64_t target = limit / 10 * 9;
    if (limit > 0)
        log::info("memory limit from container", {{"limit_mb", limit >> 20}, {"gc_target_mb", target >> 20}});
    return target;
}

}  // namespace

int64_t cgroupLimit(const std::string& root) {
    for (const char* file : {"/memory.max", "/memory/memory.limit_in_bytes"}) {
        const auto content = readFile(root + file);
        if (!content) continue;
        const int64_t limit = parseInteger(trim(*content)).value_or(0);
        // The first file that can be read decides. A limit of "max" is no number and gives 0;
        // version 1 control groups write "no limit" as a huge number, which the upper bound turns
        // into 0.
        return limit >= 1 && limit <= largestLimit ? limit : 0;
    }
    return 0;
}

std::optional<int64_t> parseByteCount(std::string_view text) {
    int shift = 0;
    for (int step = 1; const std::string_view unit : {"KiB", "MiB", "GiB", "TiB"}) {
        if (text.ends_with(unit)) shift = 10 * step;
        ++step;
    }
    // A lone "B" is cut only when no larger unit matched: "512MiB" leaves "512" with a shift of
    // 20, "512B" leaves "512" with none, and "512KB" leaves "512K", which the digit check refuses.
    const auto digits = shift > 0 ? text.substr(0, text.size() - 3) : withoutSuffix(text, "B");
    if (digits.empty() || !std::ranges::all_of(digits, isAsciiDigit)) return std::nullopt;
    const int64_t count = parseInteger(digits).value_or(0);
    // Checked before the shift, so that the shift cannot overflow. For GiB the largest count let
    // through is 2^30 - 1.
    if (count <= 0 || count > largestLimit >> shift) return std::nullopt;
    return count << shift;
}

Result<> set(Scheduler& scheduler) {
    const int64_t target = TRY(chooseTarget());
    if (target == 0) return {};
    scheduler.every(250ms, [target](const Context&) {
        // Acts at four fifths of the target, before it is reached. The target is captured by value
        // because the task runs after `set` has returned.
        if (allocatorFigure("stats.resident") > target / 5 * 4) releaseFreeMemory();
    });
    return {};
}

json::Object runtimeFigures() {
    return {{"gcCount", 0},
            {"gcPauseTotalNs", 0},
            {"gomaxprocs", processorCount()},
            {"goroutines", threadCount()},
            {"heapAllocBytes", allocatorFigure("stats.allocated")},
            {"sysBytes", allocatorFigure("stats.mapped")}};
}

std::string heapReport() {
    std::string report;
#ifndef ORVANE_SANITIZED
    // jemalloc hands over its report in pieces, which the callback appends to the string. The
    // option "a" leaves out the statistics of each single arena.
    malloc_stats_print([](void* out, const char* text) { static_cast<std::string*>(out)->append(text); }, &report, "a");
#endif
    return report;
}

}  // namespace orvane::memlimit
