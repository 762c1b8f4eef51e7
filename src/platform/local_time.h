// The local calendar time, for the activity log's time stamps.
#pragma once

#include <ctime>

namespace velloquin {

// The current local time broken down; false when the system cannot tell it.
// Safe to call from several threads at once.
bool LocalTimeNow(std::tm* out);

}  // namespace velloquin
