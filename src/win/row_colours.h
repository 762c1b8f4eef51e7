// The colours of the Windows window beyond the rows' cues (station/row_cue):
// the warnings strip's, and the progress bar's on a row without a cue; and
// the station's 0xRRGGBB colours as the system takes them.
#pragma once

#include <windows.h>

#include <cstdint>

namespace velloquin::win {

// Warnings stand out from the rows' colours: dark text on a pale yellow.
inline constexpr uint32_t kWarningBackground = 0xfff3c4;
inline constexpr uint32_t kWarningText = 0x5c1a00;
// The bar's colour on a row without a cue.
inline constexpr uint32_t kPlainBarColour = 0x0d47a1;

inline COLORREF ToColorRef(uint32_t rgb) {
  return RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

inline uint32_t FromColorRef(COLORREF colour) {
  return (static_cast<uint32_t>(GetRValue(colour)) << 16) |
         (static_cast<uint32_t>(GetGValue(colour)) << 8) | GetBValue(colour);
}

}  // namespace velloquin::win
