// The running program's file on Linux: the kernel's link /proc/self/exe,
// which names the file itself even when the program was started through a
// symbolic link or by a relative path.
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/program_path.h"

namespace velloquin {

std::string ProgramPath() {
  std::vector<char> buffer(256);
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(n));
    if (buffer.size() >= 65536) return {};
    buffer.resize(buffer.size() * 2);
  }
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace velloquin
