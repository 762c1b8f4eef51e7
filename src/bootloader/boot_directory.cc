#include "bootloader/boot_directory.h"

#include <cstdlib>

#include "platform/program_path.h"

#ifndef VELLOQUIN_DEFAULT_BOOT_DIR
#error "the core library is built with VELLOQUIN_DEFAULT_BOOT_DIR"
#endif

namespace velloquin {
namespace {

constexpr char kInstalledDataFolder[] = "share/velloquin/";

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir;
}

// Windows takes either slash between folders; a Linux file name with a
// backslash in it is no folder separator, but only the names of the
// program's own folder and file are looked at, and neither has one.
constexpr char kSeparators[] = "/\\";

// The folder part of `path` without trailing separators ("" when none).
std::string FolderOf(std::string path) {
  size_t slash = path.find_last_of(kSeparators);
  if (slash == std::string::npos) return {};
  path.resize(slash);
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

}  // namespace

std::string InstalledBootDirectory(const std::string& program_path) {
  // The program lies in <prefix>/bin; its data in <prefix>/share/velloquin.
  if (program_path.find_first_of(kSeparators) == std::string::npos) return {};
  std::string bin = FolderOf(program_path);
  return FolderOf(bin) + "/" + kInstalledDataFolder;
}

std::string BootDirectoryFrom(const char* environment_value, const std::string& installed,
                              bool installed_exists, const std::string& built_in) {
  if (environment_value != nullptr && environment_value[0] != '\0') {
    return WithSlash(environment_value);
  }
  if (installed_exists && !installed.empty()) return WithSlash(installed);
  return WithSlash(built_in);
}

std::string BootDirectoryFrom(const char* environment_value, const std::string& built_in) {
  return BootDirectoryFrom(environment_value, "", false, built_in);
}

std::string BootDirectory() {
  const char* environment = std::getenv(kBootDirEnvironment);
  if (environment != nullptr && environment[0] != '\0') return WithSlash(environment);
  std::string installed = InstalledBootDirectory(ProgramPath());
  return BootDirectoryFrom(nullptr, installed, IsFolder(installed), VELLOQUIN_DEFAULT_BOOT_DIR);
}

}  // namespace velloquin
