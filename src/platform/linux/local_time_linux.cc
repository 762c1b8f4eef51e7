/*
 * Fills *out with the current local time; false when time or localtime_r fails.
 */
#include <time.h>

#include "platform/local_time.h"

namespace velloquin {

bool LocalTimeNow(std::tm* out) {
  std::time_t now = std::time(nullptr);
  return now != static_cast<std::time_t>(-1) && localtime_r(&now, out) != nullptr;
}

}  // namespace velloquin
