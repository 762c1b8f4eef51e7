#include "iocomm/port_names.h"

#include <cctype>
#include <string_view>

#include "platform/device_names.h"

namespace velloquin {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // A text shorter than the prefix never matches; letters compare through tolower, so "COM7"
  // matches "com".
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The name as the Ports subkey holds it: without "\\.\" and a trailing ":".
std::string_view BareName(std::string_view view) {
  if (view.rfind("\\\\.\\", 0) == 0) view.remove_prefix(4);
  if (!view.empty() && view.back() == ':') view.remove_suffix(1);
  return view;
}

// The number of "<prefix>7" (1 to 3 digits), 0 when the name is not one.
int PortNumber(const std::string& name, std::string_view prefix) {
  std::string_view view = BareName(name);
  if (!StartsWithNoCase(view, prefix)) return 0;
  view.remove_prefix(prefix.size());
  // Only 1 to 3 digits count: "COM1234" and a bare "COM" give 0, as does "COM0", which callers
  // then treat as no port.
  if (view.empty() || view.size() > 3) return 0;
  int number = 0;
  for (char c : view) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

// The Ports entry for `port` ("COM5", "LPT1", "USB001"), empty when none.
std::string MappedDevice(SettingsStore* store, const std::string& key_path,
                         const std::string& port) {
  // A null store or an empty port name, like a failed open or query, gives empty, so the caller
  // falls back to its default.
  if (!store || port.empty()) return "";
  int error = 0;
  auto key =
      store->OpenKey("HKEY_LOCAL_MACHINE\\" + key_path + "\\Ports", KeyAccess::kRead, &error);
  RegValue value;
  if (!key || key->QueryValue(port, 1000, &value) != kRegOk) return "";
  // The value's bytes become text, with trailing zero bytes removed.
  std::string mapped(value.data.begin(), value.data.end());
  while (!mapped.empty() && mapped.back() == '\0') mapped.pop_back();
  return mapped;
}

}  // namespace

bool IsDeviceSpec(const std::string& name) {
  return IsDevicePath(name) || StartsWithNoCase(name, "sim:") ||
         StartsWithNoCase(name, "rfc2217://");
}

bool NamesSerialPort(const std::string& name) {
  // Case-sensitive, unlike ComPortNumber: "com3:" falls through to the device-spec test.
  if (name.rfind("COM", 0) == 0) return true;
  if (IsDevicePath(name)) return KindOfDevicePath(name) == DeviceKind::kSerial;
  return IsDeviceSpec(name);
}

int ComPortNumber(const std::string& name) { return PortNumber(name, "com"); }

int LptPortNumber(const std::string& name) { return PortNumber(name, "lpt"); }

std::string ResolveDeviceName(SettingsStore* store, const std::string& key_path,
                              const std::string& name) {
  if (IsDeviceSpec(name)) return name;
  // The number is rewritten, so "com07:" is looked up as "COM7".
  if (int number = ComPortNumber(name); number > 0) {
    std::string mapped = MappedDevice(store, key_path, "COM" + std::to_string(number));
    return mapped.empty() ? DefaultComDevice(number) : mapped;
  }
  if (int number = LptPortNumber(name); number > 0) {
    std::string mapped = MappedDevice(store, key_path, "LPT" + std::to_string(number));
    return mapped.empty() ? DefaultLptDevice(number) : mapped;
  }
  std::string mapped = MappedDevice(store, key_path, std::string(BareName(name)));
  return mapped.empty() ? name : mapped;
}

}  // namespace velloquin
