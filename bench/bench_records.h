// The record's benchmark (--part records): `velloquin-cli health` over a
// database of many records, and what keeping the record costs a row's cycle.
#pragma once

#include <cstdint>
#include <string>

#include "bench_parts.h"

namespace velloquin::bench {

inline constexpr double kMaxHealthMs = 1000;  // health over the records

// Exit code 0 when every bound holds, 1 otherwise. `keep_path` (may be
// empty) is a database file to fill once and use again on later runs.
int RunRecordsPart(const BenchOptions& options, int64_t record_count, const std::string& keep_path);

}  // namespace velloquin::bench
