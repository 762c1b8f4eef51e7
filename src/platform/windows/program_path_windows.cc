// The running program's file on Windows: the module file name of the
// process's own executable, asked for in UTF-16 (the only spelling that holds
// every path) and handed on in UTF-8. Its folders are separated by "/" rather
// than the system's "\\": the portable code takes paths apart and joins them
// with "/" (the boot folder lies beside the program's), and every Windows
// call takes "/" as well. A "\\?\" path, where "/" is not a separator,
// is handed on as it is.
#include <windows.h>

#include "platform/program_path.h"
#include "platform/windows/win_error.h"

namespace velloquin {

std::string ProgramPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A name that filled the buffer was cut short: ask again with more room.
    if (n < buffer.size()) {
      buffer.resize(n);
      if (buffer.rfind(L"\\\\?\\", 0) != 0) {
        for (wchar_t& c : buffer) {
          if (c == L'\\') c = L'/';
        }
      }
      return Utf8FromWide(buffer);
    }
    if (buffer.size() >= 32768) return {};  // beyond the longest path there is
    buffer.resize(buffer.size() * 2);
  }
}

bool IsFolder(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace velloquin
