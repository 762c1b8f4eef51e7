// Where the installation keeps the boot programs and the unlock key table.
#pragma once

#include <string>

namespace velloquin {

// Names of the installation files inside the boot directory.
inline constexpr char kKernelBootFile[] = "Kernel.sy_";
inline constexpr char kRunBootFile[] = "Run.sy_";
inline constexpr char kRunBaudBootFile[] = "RunBaud.sy_";
inline constexpr char kBootDirEnvironment[] = "VELLOQUIN_BOOT_DIR";
// The help page, installed beside them.
inline constexpr char kHelpPageFile[] = "Zambrix.html";

// The boot directory: VELLOQUIN_BOOT_DIR when that is set and not empty;
// else the installation's folder beside the running program's
// (<program folder>/../share/velloquin/) when that folder exists, so that an
// installation works wherever it was unpacked; else the folder chosen at
// build time (a program run from the build tree). Always ends with a '/', so
// a file's path is the folder plus its name.
std::string BootDirectory();

// The installation's boot directory for a program at `program_path`:
// "/usr/bin/velloquin-cli" gives "/usr/share/velloquin/". Empty when the
// path names no folder.
std::string InstalledBootDirectory(const std::string& program_path);

// BootDirectory()'s choice with its inputs given, for tests: `installed` is
// taken when `installed_exists`.
std::string BootDirectoryFrom(const char* environment_value, const std::string& installed,
                              bool installed_exists, const std::string& built_in);

// The same without an installation folder beside the program.
std::string BootDirectoryFrom(const char* environment_value, const std::string& built_in);

}  // namespace velloquin
