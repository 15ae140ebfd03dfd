#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/scheduler.h"
#include "json/value.h"

/// The process's memory: its soft limit and its figures.
namespace orvane::memlimit {

/// Sets the soft limit to "GOMEMLIMIT" or else to nine tenths of the container's limit. Near it the
/// allocator hands free memory back at once; going above it is no error. "GOMEMLIMIT" is "off" or a
/// `parseByteCount` text; anything else is an error that names it, and sets nothing.
Result<> set(Scheduler& scheduler);

/// The limit of the control group mounted at `root`; 0 when there is none or it cannot be told.
int64_t cgroupLimit(const std::string& root = "/sys/fs/cgroup");

/// Reads a positive number of bytes with an optional unit: "B", "KiB", "MiB", "GiB" or "TiB". None when
/// it is no such text, or too large.
std::optional<int64_t> parseByteCount(std::string_view text);

/// The figures that both programs' metrics report about the process. Those that
/// this runtime does not have are 0.
json::Object runtimeFigures();

/// The allocator's own report, as text.
std::string heapReport();

}  // namespace orvane::memlimit
