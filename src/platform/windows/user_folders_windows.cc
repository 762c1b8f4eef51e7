// The user's data live in the local application data folder, which stays on
// this machine (a roaming profile would copy a growing database around).
#include <cstdlib>

#include "platform/user_folders.h"

namespace velloquin {

std::string UserDataFolder(std::string* why) {
  const char* local = std::getenv("LOCALAPPDATA");
  if (!local || !*local) {
    *why = "LOCALAPPDATA is not set";
    return {};
  }
  return std::string(local) + "\\Velloquin\\";
}

}  // namespace velloquin
