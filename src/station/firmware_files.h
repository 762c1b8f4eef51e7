// The firmware and verification files as both front ends choose them.
#pragma once

#include <string>

namespace velloquin {

// The verification line for a firmware path, derived as Browse derives it:
// the path up to its last '.' (when that is not the first character), plus
// ".ver".
std::string DeriveVerificationPath(const std::string& firmware_path);

}  // namespace velloquin
