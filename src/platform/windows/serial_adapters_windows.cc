// Serial devices on Windows. The system lists the COM ports that are present
// now, with the driver's device behind each, under
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM ("\Device\VCP0" =
// "COM5"); a USB adapter that is unplugged drops out of it. Where that key
// cannot be read, the system's DOS device names (QueryDosDevice) give the
// COMn names that exist.
//
// The folders of DeviceTreeRoots describe Linux's sysfs and /proc and mean
// nothing here; they are ignored. What the Linux listing reads from them is
// left empty on Windows: there is no stable by-id name (the COM name the
// system gives an adapter already stays with that adapter), USB ids, serial
// number and texts would need the setup API, and the programs holding a port
// cannot be asked for without opening the port, which would raise its
// control lines under the program that has it.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <vector>

#include "platform/serial_adapters.h"
#include "platform/windows/win_error.h"

namespace velloquin {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

// "COM12" -> 12; 0 when the name is not "COM<digits>".
int ComNumber(const std::string& name) {
  if (name.size() < 4 || name.size() > 6) return 0;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  }
  int number = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The port names under SERIALCOMM; false when the key cannot be read.
bool PortsFromDeviceMap(std::set<std::string>* names) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                      &key) != ERROR_SUCCESS) {
    return false;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t value_name[256];
    DWORD value_name_size = sizeof value_name / sizeof value_name[0];
    wchar_t data[256] = {};
    DWORD data_size = sizeof data - sizeof data[0];  // room for a terminator
    DWORD type = 0;
    const LONG result = ::RegEnumValueW(key, index, value_name, &value_name_size, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &data_size);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    std::wstring port(data, data_size / sizeof data[0]);
    while (!port.empty() && port.back() == L'\0') port.pop_back();
    if (!port.empty()) names->insert(Upper(Utf8FromWide(port)));
  }
  ::RegCloseKey(key);
  return true;
}

// The COMn names among the system's DOS device names.
void PortsFromDosDevices(std::set<std::string>* names) {
  std::vector<char> buffer(64 * 1024);
  while (true) {
    const DWORD n = ::QueryDosDeviceA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n != 0) break;
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= (16u << 20)) return;
    buffer.resize(buffer.size() * 2);
  }
  for (const char* name = buffer.data(); *name != '\0'; name += std::strlen(name) + 1) {
    if (ComNumber(name) > 0) names->insert(Upper(name));
  }
}

}  // namespace

std::vector<SerialAdapter> ListSerialAdapters(const DeviceTreeRoots&) {
  std::set<std::string> names;
  if (!PortsFromDeviceMap(&names)) PortsFromDosDevices(&names);
  std::vector<std::string> sorted(names.begin(), names.end());
  // COM2 before COM10: by number where both are COMn, else by name.
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    const int na = ComNumber(a);
    const int nb = ComNumber(b);
    if (na > 0 && nb > 0) return na < nb;
    return a < b;
  });
  std::vector<SerialAdapter> adapters;
  for (const std::string& name : sorted) {
    SerialAdapter adapter;
    adapter.tty = std::string(kDevicePrefix) + name;
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

// "\\.\com3" and "\\?\COM3" both lead to the system's "\\.\COM3" while COM3
// exists; "" when it does not. Device names are links of the system's own
// (QueryDosDevice tells where one leads); the spelling that comes back is
// the one ListSerialAdapters gives, so the two compare equal.
std::string ResolveDevicePath(const std::string& path) {
  std::string name = path;
  if (name.rfind("\\\\.\\", 0) == 0 || name.rfind("\\\\?\\", 0) == 0) name.erase(0, 4);
  if (!name.empty() && name.back() == ':') name.pop_back();
  if (name.empty() || name.find_first_of("\\/") != std::string::npos) {
    // A path in a folder, not a device: whether it exists is what counts.
    const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ? std::string() : path;
  }
  char target[1024];
  if (::QueryDosDeviceA(name.c_str(), target, sizeof target) == 0) return {};
  return std::string(kDevicePrefix) + Upper(name);
}

}  // namespace velloquin
