// What a row shows beside its status text, whatever draws it: a colour for
// the row's state (with a text colour that stays readable on it) and one word
// for it, so the state can be told without telling colours apart. The
// status text itself always stays exactly as the cycle writes it.
#pragma once

#include <cstdint>

namespace velloquin {

enum class RowCue {
  kNone,              // not started, looking for a printer, stopping
  kWorking,           // a printer is being checked, forced, programmed or verified
  kDone,              // programmed; waiting for the next printer
  kError,             // failed; the adapter button retries
  kWaitingForButton,  // not in boot-load mode: the operator must act, then press the button
  kStalled,           // working, but no progress for longer than its state can need
};

RowCue CueOfState(int32_t state);

// A colour as 0xRRGGBB; kNoCueColour stands for the window's own colour.
inline constexpr uint32_t kNoCueColour = 0xffffffffu;
// The row's background for a cue; kNoCueColour for kNone.
uint32_t CueRgb(RowCue cue);
// The text colour on CueRgb(cue); kNoCueColour for kNone.
uint32_t CueTextRgb(RowCue cue);
// One word for the cue: "DONE", "FAILED", ... ("WAITING" for kNone).
const char* CueWordText(RowCue cue);

// WCAG relative luminance of a colour (0 black to 1 white) and the contrast
// ratio of two colours (1 to 21).
double RelativeLuminanceRgb(uint32_t rgb);
double ContrastRatioRgb(uint32_t a, uint32_t b);

}  // namespace velloquin
