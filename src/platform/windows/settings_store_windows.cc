// Windows keeps the station's settings in the registry. A settings file
// named by $VELLOQUIN_REGISTRY takes its place, as it does on Linux: tests
// and stations run from a stick keep their settings in a file of their own.
#include <cstdlib>

#include "platform/settings_store.h"
#include "platform/windows/settings_registry_windows.h"

namespace velloquin {

std::unique_ptr<SettingsStore> MakeSystemSettingsStore(SettingsProblemLog log) {
  const char* file = std::getenv("VELLOQUIN_REGISTRY");
  if (file && *file) return std::make_unique<FileSettingsStore>(file, std::move(log));
  return std::make_unique<RegistrySettingsStore>(std::move(log));
}

}  // namespace velloquin
