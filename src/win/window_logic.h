// The Windows window's decisions that need no screen: its height in dialog
// units for a number of rows, the texts it shows beside the cycle's, the file
// dialog's filter, where the help page lies, and the options of unattended
// runs. The window (main_window.cc) applies them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "station/printer_outcomes.h"

namespace velloquin::win {

// The client area's height in dialog units with `rows` rows shown: the last
// row's bottom and the margin the full template leaves under row 20; with the
// warnings strip, the strip and a gap above it as well.
int ClientHeightUnits(int rows, bool warnings_strip);
// The warnings strip's top, in dialog units, under `rows` rows.
int WarningsStripTopUnits(int rows);
inline constexpr int kWarningsStripHeightUnits = 11;

// The counts beside a row: printers programmed (or already current) and
// every other outcome, "3 ok  1 fail"; a port the health rule flags gets a
// trailing " !".
std::string CountsText(int done, int failed, bool flagged);

// The tooltips. A status text's: the text whole (the box may show it cut),
// after a note when the row has made no progress since `stalled_since_ms`
// (station time; -1: not stalled). The counts': every outcome by its word,
// and why the port is flagged when the health rule flags it.
std::string StatusTip(const std::string& status, int64_t stalled_since_ms);
std::string CountsTip(const OutcomeCounts& outcomes, bool flagged);

// The warnings strip's text: the newest first, separated by " | ".
std::string WarningsText(const std::vector<std::string>& newest_first);

// The file dialog's filter: the description (four blanks after "files") and
// the patterns, each ended by a zero, and a final zero.
std::string BootFilesFilter();

// The help page "Zambrix.html" in the boot directory, as the shell takes a
// path (backslashes).
std::string HelpPagePath(const std::string& boot_directory);
// What the window says when the shell could not open it.
std::string HelpNotOpenedText(const std::string& boot_directory);

// `a` mixed with `b` (colours 0xRRGGBB), `share` (0 to 1) of the latter.
uint32_t MixRgb(uint32_t a, uint32_t b, double share);

// Unattended runs (the screenshot, tests across processes): press Start as
// soon as the window shows, and close it the orderly way after a while,
// without asking and without message boxes.
struct WindowOptions {
  bool start = false;       // --start
  int close_after_ms = -1;  // --close-after-ms N; -1: the operator closes it
};
// Takes the options out of the arguments; others ("ports:N" among them) are
// left to their own readers. False with a reason for a malformed one.
bool ParseWindowOptions(const std::vector<std::string>& arguments, WindowOptions* options,
                        std::string* error);

}  // namespace velloquin::win
