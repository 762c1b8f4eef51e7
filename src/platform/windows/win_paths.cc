/*
 * Decides whether a wide path names a device. A name is first checked by its own prefix; any other
 * name is expanded by the system to a full path, and that result's prefix is checked.
 */
#include "platform/windows/win_paths.h"

#include <windows.h>

#include <cwctype>
#include <vector>

namespace velloquin {
namespace {

// Takes what follows the namespace prefix: a letter and a colon, as in "C:\x", is a drive.
bool IsDriveRoot(const std::wstring& rest) {
  return rest.size() >= 2 && std::iswalpha(rest[0]) && rest[1] == L':';
}

// Either slash is accepted in each of the four prefix places, so "//./COM1" counts like
// "\\.\COM1".
bool InNamespace(const std::wstring& path) {
  if (path.size() < 4 || (path[0] != L'\\' && path[0] != L'/') ||
      (path[1] != L'\\' && path[1] != L'/') || (path[2] != L'.' && path[2] != L'?') ||
      (path[3] != L'\\' && path[3] != L'/')) {
    return false;
  }
  const std::wstring rest = path.substr(4);
  if (IsDriveRoot(rest)) return false;
  if (rest.size() >= 4 && std::towupper(rest[0]) == L'U' && std::towupper(rest[1]) == L'N' &&
      std::towupper(rest[2]) == L'C' && (rest[3] == L'\\' || rest[3] == L'/')) {
    return false;
  }
  return true;
}

}  // namespace

bool NamesDevice(const std::wstring& path) {
  if (path.empty()) return false;
  if (InNamespace(path)) return true;
  // The system turns a reserved device name, in whatever folder, into its
  // device: "C:\work\COM1" and "nul" come back as "\\.\COM1", "\\.\nul".
  std::vector<wchar_t> full(MAX_PATH);
  DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // When the buffer is too small, the call returns the size it needs, terminator included;
  // otherwise it returns the length without it. So an n at or above the size means one retry with
  // a larger buffer.
  if (n >= full.size()) {
    full.resize(n + 1);
    n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return false;
  return InNamespace(std::wstring(full.data(), n));
}

}  // namespace velloquin
