// The firmware path and verification line the station saves in its settings
// key, so that the next start of a window shows them again, and the
// verification value of a chosen firmware file. Shared by the front ends'
// Browse and start-up; the file dialogs themselves are each front end's own.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "iocomm/channel_env.h"

namespace velloquin {

// Names of the saved values in the settings key.
inline constexpr char kFilePathValue[] = "FilePath";
inline constexpr char kVerFilePathValue[] = "VerFilePath";
// The start-up reader's buffer: a saved text of up to 998 characters is shown.
inline constexpr size_t kSavedPathBuffer = 999;

struct SavedPaths {
  std::string firmware;  // "FilePath"
  std::string verify;    // "VerFilePath"
};

// Reads both values through a temporary channel's settings key. A value that
// is missing, cannot be read, or is longer than 998 characters gives "".
SavedPaths LoadSavedPaths(const ChannelEnv& env);

// Writes both values as texts of their own length (no terminating zero)
// through a temporary channel's settings key. Returns whether both were
// written; a read-only store simply keeps the old values.
bool SaveChosenPaths(const ChannelEnv& env, const SavedPaths& paths);

// The verification value of a chosen firmware path: the path with ".ver"
// (derived as the headless station derives it) when that file opens for
// reading, else NoVerificationMessage after `tell_no_file` has told the
// operator.
std::string VerificationValue(const std::string& firmware_path,
                              const std::function<void()>& tell_no_file);

// The working directory, put back when the guard ends (a file dialog may
// move it, and the activity log is named relative to it).
class WorkingDirectoryGuard {
 public:
  WorkingDirectoryGuard();
  ~WorkingDirectoryGuard();
  WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
  WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;

 private:
  std::string saved_;
};

}  // namespace velloquin
