/*
 * Maps a cycle state to a row cue, and each cue to a background colour, a text colour and one
 * word, all through switches over RowCue. CueOfState never yields kStalled. The luminance and
 * contrast functions let the colour pairs be checked against each other.
 */
#include "station/row_cue.h"

#include <algorithm>
#include <cmath>

#include "cycle/port_slot.h"

namespace velloquin {

RowCue CueOfState(int32_t state) {
  // The work-state test runs before the switch, so it decides for every state it accepts.
  if (IsPrinterWorkState(state)) return RowCue::kWorking;
  switch (state) {
    case Done:
      return RowCue::kDone;
    case Failed:
      return RowCue::kError;
    case NotInBootMode:
      return RowCue::kWaitingForButton;
    default:
      return RowCue::kNone;
  }
}

// Strong colours, told apart from two metres away, each with a text colour
// of at least 4.5:1 contrast on it (the tests compute it).
uint32_t CueRgb(RowCue cue) {
  switch (cue) {
    case RowCue::kWorking:
      return 0x1565c0;  // blue
    case RowCue::kDone:
      return 0x1b7a36;  // green
    case RowCue::kError:
      return 0xc62828;  // red
    case RowCue::kWaitingForButton:
      return 0xf9a825;  // amber
    case RowCue::kStalled:
      return 0x6a1b9a;  // violet: neither working blue nor an error
    case RowCue::kNone:
      break;
  }
  return kNoCueColour;
}

uint32_t CueTextRgb(RowCue cue) {
  switch (cue) {
    case RowCue::kWaitingForButton:
      return 0x000000;
    case RowCue::kWorking:
    case RowCue::kDone:
    case RowCue::kError:
    case RowCue::kStalled:
      return 0xffffff;
    case RowCue::kNone:
      break;
  }
  return kNoCueColour;
}

const char* CueWordText(RowCue cue) {
  switch (cue) {
    case RowCue::kWorking:
      return "WORKING";
    case RowCue::kDone:
      return "DONE";
    case RowCue::kError:
      return "FAILED";
    case RowCue::kWaitingForButton:
      return "NO BOOT MODE";
    case RowCue::kStalled:
      return "STALLED";
    case RowCue::kNone:
      break;
  }
  return "WAITING";
}

double RelativeLuminanceRgb(uint32_t rgb) {
  // Each 8-bit channel is linearized by the sRGB curve before it is weighted.
  auto linear = [](uint32_t value) {
    double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear((rgb >> 16) & 0xff) + 0.7152 * linear((rgb >> 8) & 0xff) +
         0.0722 * linear(rgb & 0xff);
}

double ContrastRatioRgb(uint32_t a, uint32_t b) {
  double la = RelativeLuminanceRgb(a);
  double lb = RelativeLuminanceRgb(b);
  // Adding 0.05 to both luminances keeps the ratio finite: white on black gives 1.05 / 0.05 = 21,
  // and two equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace velloquin
