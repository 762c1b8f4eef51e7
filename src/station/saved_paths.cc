/*
 * Reads and writes the two saved paths, the firmware and the verification file, as string values
 * of the settings key that IOComm opens. It also derives the verification file that belongs to a
 * firmware path and keeps the working directory across code that may change it. Each load or save
 * opens the key anew, so nothing is shared between calls.
 */
#include "station/saved_paths.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "bootloader/worker_operations.h"
#include "iocomm/io_comm.h"
#include "platform/files.h"
#include "station/firmware_files.h"

namespace velloquin {
namespace {

std::string ReadSavedText(SettingsKey* key, const char* name) {
  RegValue value;
  // No key, or a failed query, gives an empty text; otherwise the value is cut at its first zero
  // byte.
  if (!key || key->QueryValue(name, kSavedPathBuffer, &value) != kRegOk) return {};
  std::string text(value.data.begin(), value.data.end());
  size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  // A text that fills the whole buffer has no room for its end: it would be
  // shown cut, and a cut path names another file. Show nothing instead.
  if (text.size() >= kSavedPathBuffer) return {};
  return text;
}

}  // namespace

SavedPaths LoadSavedPaths(const ChannelEnv& env) {
  IOComm channel(env);
  std::unique_ptr<SettingsKey> key = channel.OpenSettingsKey();
  SavedPaths paths;
  paths.firmware = ReadSavedText(key.get(), kFilePathValue);
  paths.verify = ReadSavedText(key.get(), kVerFilePathValue);
  return paths;
}

bool SaveChosenPaths(const ChannelEnv& env, const SavedPaths& paths) {
  IOComm channel(env);
  std::unique_ptr<SettingsKey> key = channel.OpenSettingsKey();
  if (!key) return false;
  auto write = [&key](const char* name, const std::string& text) {
    return key->SetValue(name, ValueType::kString,
                         std::vector<uint8_t>(text.begin(), text.end())) == kRegOk;
  };
  // Both values are written even when the first write fails, and neither is stored with a
  // terminating zero byte.
  bool firmware_written = write(kFilePathValue, paths.firmware);
  bool verify_written = write(kVerFilePathValue, paths.verify);
  return firmware_written && verify_written;
}

std::string VerificationValue(const std::string& firmware_path,
                              const std::function<void()>& tell_no_file) {
  std::string path = DeriveVerificationPath(firmware_path);
  int error = 0;  // a FIFO or a device must not hang the window here
  if (std::FILE* file = OpenRegularFile(path, &error)) {
    std::fclose(file);
    return path;
  }
  // The verification field then holds NoVerificationMessage instead of a path; `tell_no_file` may
  // be empty.
  if (tell_no_file) tell_no_file();
  return NoVerificationMessage;
}

WorkingDirectoryGuard::WorkingDirectoryGuard() {
  std::error_code error;
  // The error_code overload does not throw; on failure the saved text is empty, and the destructor
  // leaves the directory as it is.
  saved_ = std::filesystem::current_path(error).string();
}

WorkingDirectoryGuard::~WorkingDirectoryGuard() {
  if (saved_.empty()) return;
  std::error_code error;
  // A failure to change back is ignored, since a destructor has no way to report it.
  std::filesystem::current_path(saved_, error);
}

}  // namespace velloquin
