// When a row counts as stalled: no progress for longer than its state can
// need. The row's texts and states stay as they are (the operator still
// decides with the adapter button); the front ends only add a cue.
#pragma once

#include <cstdint>

namespace velloquin {

// Waiting for the flash: a printer writes its flash in well under a minute;
// five minutes without "main.sy" means it never will.
inline constexpr int64_t kFlashWaitStallMs = 5 * 60 * 1000;
// Downloading: every chunk changes the progress text within about 30 s even
// against a printer that holds XOFF (102 drain rounds and 100 ready polls);
// a minute without a change means no chunk is getting through.
inline constexpr int64_t kDownloadStallMs = 60 * 1000;
// Forcing boot-load mode: the whole reload takes under a minute and shows a
// new text at each file; two minutes without one means it hangs.
inline constexpr int64_t kForcingStallMs = 2 * 60 * 1000;

// The bound for a row in `state` (0: that state never stalls), and whether it
// is counted from the entry into the state (true) or from the row's last
// change of text (false).
struct StallBound {
  int64_t ms = 0;
  bool since_state_entry = false;
};
StallBound StallBoundOf(int32_t state);

}  // namespace velloquin
