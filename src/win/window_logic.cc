/*
 * Works out the window's heights, texts and colours without a screen, and parses the options of
 * unattended runs. The layout helpers add a gap and a strip to the row constants from the resource
 * header. The text helpers build the counts, tooltip and warnings strings. ParseWindowOptions
 * changes only the options it recognises.
 */
#include "win/window_logic.h"

#include <cmath>
#include <cstdlib>

#include "bootloader/boot_directory.h"
#include "win/resource.h"

namespace velloquin::win {
namespace {

// The strip lies under the last row, with a gap above it.
constexpr int kWarningsStripGapUnits = 3;

}  // namespace

int ClientHeightUnits(int rows, bool warnings_strip) {
  int height = VQ_ROW_TOP + VQ_ROW_PITCH * rows + VQ_BOTTOM_MARGIN;
  // The strip adds 3 + 11 = 14 units. WarningsStripTopUnits puts its top 3 units under the last
  // row, so the bottom margin stays beneath the strip.
  if (warnings_strip) height += kWarningsStripGapUnits + kWarningsStripHeightUnits;
  return height;
}

int WarningsStripTopUnits(int rows) {
  return VQ_ROW_TOP + VQ_ROW_PITCH * rows + kWarningsStripGapUnits;
}

// For example, 3 done, 1 failed and flagged gives "3 ok  1 fail !", with two blanks before the
// failures.
std::string CountsText(int done, int failed, bool flagged) {
  std::string text = std::to_string(done) + " ok  " + std::to_string(failed) + " fail";
  if (flagged) text += " !";
  return text;
}

std::string StatusTip(const std::string& status, int64_t stalled_since_ms) {
  // Any negative time means not stalled, and zero counts as stalled. Seconds are truncated, so
  // 12345 ms reads "12 s".
  if (stalled_since_ms < 0) return status;
  return "Stalled: no progress since " + std::to_string(stalled_since_ms / 1000) +
         " s after start\n" + status;
}

std::string CountsTip(const OutcomeCounts& outcomes, bool flagged) {
  std::string tip = "Printers on this row since start:";
  for (int k = 0; k < kOutcomeCount; ++k) {
    // The first outcome follows the heading after a blank, and each later one after a comma.
    tip += std::string(k ? ", " : " ") + OutcomeWord(static_cast<Outcome>(k)) + " " +
           std::to_string(outcomes[static_cast<size_t>(k)]);
  }
  if (flagged) {
    tip +=
        "\n! This port fails more often than the station's other ports: its failure "
        "rate is above theirs beyond chance at 95% (at least 20 printers; aborted ones "
        "not counted).";
  }
  return tip;
}

std::string WarningsText(const std::vector<std::string>& newest_first) {
  std::string text;
  for (const std::string& warning : newest_first) {
    if (!text.empty()) text += "  |  ";
    text += warning;
  }
  return text;
}

std::string BootFilesFilter() {
  static constexpr char kFilter[] = "Boot files    (*.bot;*.cbt)\0*.bot;*.cbt\0";
  // sizeof counts the literal's implicit zero, so the string ends in two zeros and the dialog's
  // list of pairs is properly ended.
  return std::string(kFilter, sizeof(kFilter));  // with the final zero
}

std::string HelpPagePath(const std::string& boot_directory) {
  std::string path = boot_directory;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '\\';
  path += kHelpPageFile;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string HelpNotOpenedText(const std::string& boot_directory) {
  return "The help page could not be opened.\nIt is " + HelpPagePath(boot_directory) +
         "; open it in a web browser.";
}

uint32_t MixRgb(uint32_t a, uint32_t b, double share) {
  uint32_t mixed = 0;
  for (int shift : {16, 8, 0}) {
    const double from = (a >> shift) & 0xff;
    const double to = (b >> shift) & 0xff;
    // Each 8-bit channel is interpolated and rounded. Mixing 0x000000 towards 0xFF0000 with share
    // 0.5 gives 127.5 in red, rounded to 128, so the result is 0x800000. Bits above the low 24 are
    // dropped.
    mixed |= static_cast<uint32_t>(std::lround(from + (to - from) * share)) << shift;
  }
  return mixed;
}

bool ParseWindowOptions(const std::vector<std::string>& arguments, WindowOptions* options,
                        std::string* error) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--start") {
      options->start = true;
    } else if (argument == "--close-after-ms") {
      if (i + 1 >= arguments.size()) {
        *error = "--close-after-ms needs a number of milliseconds";
        return false;
      }
      const std::string& value = arguments[++i];
      char* end = nullptr;
      long ms = std::strtol(value.c_str(), &end, 10);
      // strtol stops at the first non-digit, so for "5s" end points at 's' and the value is
      // rejected. The upper bound is 24 hours, 86400000 ms. Options set earlier in the list stay
      // set when this fails, and a repeated option keeps the last value.
      if (value.empty() || *end != '\0' || ms < 0 || ms > 24L * 3600 * 1000) {
        *error = "--close-after-ms takes 0 to 86400000 milliseconds, not \"" + value + "\"";
        return false;
      }
      options->close_after_ms = static_cast<int>(ms);
    }
  }
  return true;
}

}  // namespace velloquin::win
