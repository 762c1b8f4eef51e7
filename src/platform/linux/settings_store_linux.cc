// Linux keeps the station's settings in the file: there is no registry.
#include "platform/settings_store.h"

namespace velloquin {

std::unique_ptr<SettingsStore> MakeSystemSettingsStore(SettingsProblemLog log) {
  return std::make_unique<FileSettingsStore>(FileSettingsStore::DefaultPath(), std::move(log));
}

}  // namespace velloquin
