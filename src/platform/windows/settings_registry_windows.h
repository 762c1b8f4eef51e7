// The settings store on the Windows registry. Keys are named by their full
// path ("HKEY_LOCAL_MACHINE\SOFTWARE\Quorvane\IOCommZambrix"); values keep
// the registry's own types (REG_DWORD, REG_SZ, REG_BINARY, ...) and every
// result is the registry's own error number (ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS), the numbers
// that settings_store.h names. Names and texts are UTF-8 here and UTF-16 in
// the registry; a text's size, for a reader's limit, is its UTF-8 size.
//
// An ordinary user may read HKEY_LOCAL_MACHINE but not write it, while a
// bench station expects the firmware path it was given, the serial
// configuration it set up and the port map to be there at the next start.
// So the keys under HKEY_LOCAL_MACHINE\SOFTWARE are seen through the same
// path under HKEY_CURRENT_USER\SOFTWARE, as Windows itself does for older
// programs:
//   - a value is read from the user's key first, then from the machine's;
//   - a key opened for writing writes to the machine's key when that opens
//     for writing, else (access refused, or only the user's key exists) to
//     the user's key, which is created at the first write;
//   - the first time writes go to the user's key instead of the machine's,
//     the problem log says so once, naming both keys.
// An administrator's settings under HKEY_LOCAL_MACHINE thus still apply to
// every user, until a user's own value of the same name takes its place.
// Other keys (the system's TCP/IP printer ports under
// HKEY_LOCAL_MACHINE\SYSTEM, any key under another root) are the registry's
// alone.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/settings_store.h"

namespace velloquin {

struct RegistryRoots {
  // Where the store's "HKEY_LOCAL_MACHINE" and the user's copy of its
  // SOFTWARE keys live: the real roots, or (for tests) keys of one's own,
  // e.g. "HKEY_CURRENT_USER\Software\VelloquinTest-12\Machine".
  std::string machine = "HKEY_LOCAL_MACHINE";
  std::string user = "HKEY_CURRENT_USER";
  // Called before a key is opened for writing or created, with the real
  // path; a non-zero result is returned as if the registry had refused (a
  // missing key still gives ERROR_FILE_NOT_FOUND when opened). Tests refuse
  // the machine's keys as Windows refuses an ordinary user.
  std::function<int(const std::string& path)> refuse_write;
};

class RegistrySettingsStore final : public SettingsStore {
 public:
  // `log` receives a one-line notice (once) when settings are written to
  // the user's key because the machine's cannot be written; it may be empty.
  explicit RegistrySettingsStore(SettingsProblemLog log, RegistryRoots roots = {});
  ~RegistrySettingsStore() override;
  std::unique_ptr<SettingsKey> OpenKey(const std::string& path, KeyAccess access,
                                       int* error) override;
  std::string Where() const override { return "the registry"; }

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velloquin
