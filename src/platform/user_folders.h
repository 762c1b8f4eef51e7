// Where this operating system keeps a user's own data for a program, so that
// the station's record lies where the user's other programs keep theirs.
#pragma once

#include <string>

namespace velloquin {

// The folder for Velloquin's data of the current user, ending in a folder
// separator; empty when the system cannot tell (then *why says so).
std::string UserDataFolder(std::string* why);

}  // namespace velloquin
