// Device names on Windows. The names are the system's own: COMn is the
// device "\\.\COMn" and LPTn "\\.\LPTn", whatever hardware the system gave
// those names to.
//
// A device path is a name in the system's device namespace, "\\.\name" or
// "\\?\name", with one exception: "\\.\COMn" is how the channel itself
// spells every COM port it is given ("COM12:" becomes "\\.\COM12") before the
// port map is asked, so it stays a port name that the map may point
// elsewhere (to "sim:...", "rfc2217://..." or another COM port), just as
// "COM12" does. Were it a device path, no COM port could be mapped. A bare
// "COM3", "LPT1" or "USB001" is a port name too.
//
// Among device paths the parallel ports (LPTn) and the USB printer-class
// devices (the "USB001"-style names and the interface paths of USB printers,
// which carry the printer interface's GUID) are printers; anything else is
// driven as a serial line (the names that virtual-port drivers pick, such as
// "CNCA0").
#include <cctype>

#include "platform/device_names.h"

namespace velloquin {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr std::string_view kLongPrefix = "\\\\?\\";
// The device interface class of USB printers.
constexpr std::string_view kUsbPrintInterface = "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

bool EqualNoCase(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (!EqualNoCase(text[i], prefix[i])) return false;
  }
  return true;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (StartsWithNoCase(text.substr(at), part)) return true;
  }
  return false;
}

// "<prefix><digits>", at least one digit.
bool IsNumbered(std::string_view name, std::string_view prefix) {
  if (!StartsWithNoCase(name, prefix) || name.size() == prefix.size()) return false;
  for (char c : name.substr(prefix.size())) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The device's own name: without the namespace prefix and a trailing ":".
std::string_view BareDevice(std::string_view path) {
  std::string_view name = path.substr(kDevicePrefix.size());
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  return name;
}

}  // namespace

std::string DefaultComDevice(int number) { return "\\\\.\\COM" + std::to_string(number); }

std::string DefaultLptDevice(int number) { return "\\\\.\\LPT" + std::to_string(number); }

bool IsDevicePath(std::string_view name) {
  if (!name.starts_with(kDevicePrefix) && !name.starts_with(kLongPrefix)) return false;
  std::string_view device = BareDevice(name);
  return !device.empty() && !IsNumbered(device, "COM");
}

DeviceKind KindOfDevicePath(std::string_view path) {
  if (!IsDevicePath(path)) return DeviceKind::kUnknown;
  const std::string_view name = BareDevice(path);
  if (IsNumbered(name, "LPT")) return DeviceKind::kParallel;
  if (IsNumbered(name, "USB") || ContainsNoCase(name, kUsbPrintInterface)) return DeviceKind::kUsb;
  return DeviceKind::kSerial;
}

}  // namespace velloquin
