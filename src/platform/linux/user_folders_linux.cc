// The user's data live under ~/.local/share, where desktop programs keep them.
#include <cstdlib>

#include "platform/user_folders.h"

namespace velloquin {

std::string UserDataFolder(std::string* why) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    *why = "HOME is not set";
    return {};
  }
  return std::string(home) + "/.local/share/velloquin/";
}

}  // namespace velloquin
