/*
 * Reads the real-time clock, then the local zone's UTC offset for that second, and fills WallTime
 * only when both reads succeed.
 */
#include <time.h>

#include "platform/local_time.h"

namespace velloquin {

bool WallTimeNow(WallTime* out) {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  std::tm local{};
  time_t seconds = now.tv_sec;
  if (localtime_r(&seconds, &local) == nullptr) return false;
  out->unix_ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  out->utc_offset_s = static_cast<int32_t>(local.tm_gmtoff);
  return true;
}

}  // namespace velloquin
