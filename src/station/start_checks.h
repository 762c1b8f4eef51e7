// What both front ends look at before a Start: a station that cannot program
// a printer must not begin to touch printers. Forcing boot-load mode deletes
// a printer's main program, so the image, the boot programs and the unlock
// key table have to be in hand first; and a verification file the operator
// named that does not open is a mistake to tell, not a reason to run
// silently without verification.
#pragma once

#include <string>
#include <vector>

namespace velloquin {

struct StartCheckInput {
  std::string firmware_path;
  // The verification line as it will be used: a path, or
  // NoVerificationMessage when the operator runs without verification.
  std::string verify_line;
  // True when the operator named the verification file (--verify, or the
  // window's saved line); false when it was derived from the firmware path.
  bool verify_named = false;
  std::string boot_directory;    // ends with '/'
  bool reset_baud_rate = false;  // any row with "Reset Baud Rate" ticked
};

struct StartCheckResult {
  // One line per problem; Start is refused when there is any.
  std::vector<std::string> errors;
  // Set when the rows will run without verification.
  bool without_verification = false;

  bool ok() const { return errors.empty(); }
  // The errors joined, one a line.
  std::string Message() const;
};

// The loud line shown at start, in the summary and in every record when the
// rows do not verify what they wrote.
inline constexpr char kNoVerificationWarning[] =
    "WARNING: running WITHOUT VERIFICATION: no verification file, so a printer that "
    "received a bad image is shown as programmed.";

StartCheckResult CheckStart(const StartCheckInput& input);

// The verification line the headless station uses: the named file when there
// is one (its problems are the start check's business), else the firmware
// path with ".ver" when that opens, else NoVerificationMessage.
std::string ChooseVerificationLine(const std::string* named, const std::string& firmware_path);

}  // namespace velloquin
