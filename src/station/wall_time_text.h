// Wall-clock times as the events and the record write them: ISO 8601.
#pragma once

#include <cstdint>
#include <string>

#include "platform/local_time.h"

namespace velloquin {

// "2026-12-12T16:05:09.250+01:00": the local time with its offset.
std::string IsoLocal(const WallTime& time);
// "2026-12-12T15:05:09.250Z": the same moment in UTC.
std::string IsoUtc(int64_t unix_ms);
// "20261212T150509Z": compact UTC, for ids.
std::string CompactUtc(int64_t unix_ms);

}  // namespace velloquin
