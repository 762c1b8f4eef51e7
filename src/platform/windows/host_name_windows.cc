// The machine's name on Windows: its DNS host name (what `hostname` prints),
// not the NetBIOS name, which is cut to 15 upper-case characters.
#include <windows.h>

#include "platform/host_name.h"
#include "platform/windows/win_error.h"

namespace velloquin {

std::string HostName() {
  wchar_t name[256] = {};
  DWORD size = sizeof name / sizeof name[0];
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  return Utf8FromWide(std::wstring(name, size));
}

}  // namespace velloquin
