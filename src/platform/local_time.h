// The local calendar time, for the activity log's time stamps.
#pragma once

#include <cstdint>
#include <ctime>

namespace velloquin {

// The current local time broken down; false when the system cannot tell it.
// Safe to call from several threads at once.
bool LocalTimeNow(std::tm* out);

// A moment of wall-clock time: milliseconds since 1970-01-01 UTC, and the
// local zone's offset from UTC at that moment (east positive).
struct WallTime {
  int64_t unix_ms = 0;
  int32_t utc_offset_s = 0;
};

// Now, with the local offset; false when the system cannot tell it. Safe to
// call from several threads at once.
bool WallTimeNow(WallTime* out);

}  // namespace velloquin
