// Wall-clock time on Windows: the system time in 100 ns steps since 1601,
// and the local zone's offset at that moment. The C library's broken-down
// local time has no UTC offset field; the offset is the local time read back
// as if it were UTC (_mkgmtime) less the moment itself, so it includes
// daylight saving time exactly when localtime_s applies it.
#include <windows.h>

#include <ctime>

#include "platform/local_time.h"

namespace velloquin {
namespace {

// 1601-01-01 to 1970-01-01, in 100 ns steps.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

}  // namespace

bool WallTimeNow(WallTime* out) {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  const int64_t ticks =
      (static_cast<int64_t>(now.dwHighDateTime) << 32) | static_cast<int64_t>(now.dwLowDateTime);
  const int64_t unix_ms = (ticks - kUnixEpochAsFileTime) / 10000;
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm local{};
  if (::localtime_s(&local, &seconds) != 0) return false;
  const std::time_t local_as_utc = ::_mkgmtime(&local);
  if (local_as_utc == static_cast<std::time_t>(-1)) return false;
  out->unix_ms = unix_ms;
  out->utc_offset_s = static_cast<int32_t>(local_as_utc - seconds);
  return true;
}

}  // namespace velloquin
