#include <ctime>

#include "platform/local_time.h"

namespace velloquin {

// localtime_s keeps its result in the caller's buffer: safe from several
// threads at once, as localtime_r is elsewhere.
bool LocalTimeNow(std::tm* out) {
  std::time_t now = std::time(nullptr);
  return now != static_cast<std::time_t>(-1) && ::localtime_s(out, &now) == 0;
}

}  // namespace velloquin
