/*
 * Derives the verification path from the firmware path.
 */
#include "station/firmware_files.h"

namespace velloquin {

std::string DeriveVerificationPath(const std::string& firmware_path) {
  size_t dot = firmware_path.rfind('.');
  // "fw.hex" gives "fw.ver"; ".hex" keeps its whole text and gives ".hex.ver".
  std::string base =
      dot != std::string::npos && dot != 0 ? firmware_path.substr(0, dot) : firmware_path;
  return base + ".ver";
}

}  // namespace velloquin
