/*
 * Looks up a state's stall bound; any state other than the three named ones gets a zero bound and
 * never stalls.
 */
#include "station/stall_rule.h"

#include "cycle/port_slot.h"

namespace velloquin {

StallBound StallBoundOf(int32_t state) {
  switch (state) {
    case WaitingForFlash:
      return {kFlashWaitStallMs, true};  // same text on every pass
    case Downloading:
      return {kDownloadStallMs, false};
    case ForcingBootMode:
      return {kForcingStallMs, false};
    default:
      return {};
  }
}

}  // namespace velloquin
