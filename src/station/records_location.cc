/*
 * Picks the records file: the environment variable, else the RecordsPath settings value, else the
 * user's data folder, else a file in the working folder. *problem is written only when something
 * went wrong, and a path is always returned.
 */
#include "station/records_location.h"

#include <cstdlib>
#include <filesystem>

#include "iocomm/io_comm.h"
#include "platform/user_folders.h"

namespace velloquin {

std::string DefaultRecordsPath(std::string* why) {
  std::string folder = UserDataFolder(why);
  if (folder.empty()) return {};
  // The folder text is joined directly, with no separator added.
  return folder + "records.sqlite";
}

std::string ChooseRecordsPath(SettingsStore* store, std::string* problem) {
  // A variable that is set but empty counts as unset.
  if (const char* named = std::getenv(kRecordsEnvironment); named && *named) return named;
  if (store) {
    int error = 0;
    auto key =
        store->OpenKey(std::string(kLocalMachineRoot) + kDefaultKeyPath, KeyAccess::kRead, &error);
    RegValue value;
    if (key && key->QueryValue(kRecordsPathValueName, 4096, &value) == kRegOk) {
      std::string path(value.data.begin(), value.data.end());
      // Cuts at the first zero, dropping the terminator and anything after it.
      if (size_t zero = path.find('\0'); zero != std::string::npos) path.resize(zero);
      if (!path.empty()) return path;
    }
  }
  std::string why;
  std::string path = DefaultRecordsPath(&why);
  if (path.empty()) {
    // Somewhere all the same, rather than nowhere.
    *problem = why + " and neither VELLOQUIN_RECORDS nor \"" +
               std::string(kRecordsPathValueName) +
               "\" names a records file: using velloquin-records.sqlite in the working folder";
    return "velloquin-records.sqlite";
  }
  std::error_code error;
  // Only the folder is made; the file itself is left to the writer.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (error) {
    *problem = "cannot make the folder of " + path + ": " + error.message();
    // Still the path: the writer then falls back and says so.
  }
  return path;
}

}  // namespace velloquin
