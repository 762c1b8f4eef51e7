/*
 * Keeps the COM-name-to-device entries under the Ports subkey of a settings key and matches their
 * devices against the serial adapters present. Reads open the key read-only and cut each value's
 * trailing zeros. WritePortMapEntry opens it for create and stores the text with one zero, so a
 * read gives back what was written. DeviceIsAdapter is the device comparison that PortsOfAdapter
 * and DeviceToMap rely on.
 */
#include "station/port_map.h"

#include "iocomm/port_names.h"
#include "platform/device_names.h"

namespace velloquin {
namespace {

constexpr char kPortsSubkey[] = "\\Ports";
// The longest device spec read back from the map, as the channel reads it.
constexpr size_t kMaxEntrySize = 1000;

std::string KeyOf(const std::string& key_path) {
  return "HKEY_LOCAL_MACHINE\\" + key_path + kPortsSubkey;
}

std::string TextOf(const RegValue& value) {
  std::string text(value.data.begin(), value.data.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string LastPart(const std::string& path) {
  size_t slash = path.rfind('/');
  // With no slash the whole text is the last part: "ttyUSB0" stays "ttyUSB0", and "/dev/ttyUSB0"
  // gives "ttyUSB0".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string CanonicalComName(const std::string& name) {
  int number = ComPortNumber(name);
  // A number not above zero gives the empty text, which MappedDeviceOf takes as no COM name.
  return number > 0 ? "COM" + std::to_string(number) : std::string();
}

std::vector<PortMapEntry> ReadPortMap(SettingsStore& store, const std::string& key_path) {
  std::vector<PortMapEntry> entries;
  int error = 0;
  auto key = store.OpenKey(KeyOf(key_path), KeyAccess::kRead, &error);
  // A missing store key or subkey gives an empty map, not an error; the error code is dropped.
  if (!key) return entries;
  for (const std::string& name : key->ValueNames()) {
    RegValue value;
    // A value that cannot be read within kMaxEntrySize is skipped, and the listing goes on.
    if (key->QueryValue(name, kMaxEntrySize, &value) != kRegOk) continue;
    entries.push_back({name, TextOf(value)});
  }
  return entries;
}

std::string MappedDeviceOf(SettingsStore& store, const std::string& key_path,
                           const std::string& port_box) {
  const std::string port = CanonicalComName(port_box);
  if (port.empty()) return {};
  int error = 0;
  auto key = store.OpenKey(KeyOf(key_path), KeyAccess::kRead, &error);
  RegValue value;
  if (!key || key->QueryValue(port, kMaxEntrySize, &value) != kRegOk) return {};
  return TextOf(value);
}

std::string DeviceToMap(const std::string& typed, const std::vector<SerialAdapter>& adapters) {
  for (const SerialAdapter& adapter : adapters) {
    // The first matching adapter wins; the last-part test lets "ttyUSB0" pick the adapter whose
    // tty is "/dev/ttyUSB0".
    if (DeviceIsAdapter(typed, adapter) || typed == LastPart(adapter.tty)) {
      return adapter.StableName();
    }
  }
  return typed;
}

int WritePortMapEntry(SettingsStore& store, const std::string& key_path, const std::string& port,
                      const std::string& device) {
  int error = 0;
  auto key = store.OpenKey(KeyOf(key_path), KeyAccess::kCreate, &error);
  // An open that fails but reports kRegOk still returns kRegAccessDenied, so a caller never sees
  // success for a write that did not happen.
  if (!key) return error != kRegOk ? error : kRegAccessDenied;
  // Stored as a registry import stores text (with its terminating zero), so
  // the file shows "COM3"="/dev/serial/by-id/...".
  std::vector<uint8_t> data(device.begin(), device.end());
  data.push_back(0);
  return key->SetValue(port, ValueType::kString, data);
}

bool DeviceIsAdapter(const std::string& device, const SerialAdapter& adapter) {
  if (device.empty()) return false;
  if (device == adapter.tty || (!adapter.by_id.empty() && device == adapter.by_id)) return true;
  // Another link to the same device (by-path, a link of one's own).
  if (!IsDevicePath(device)) return false;
  std::string resolved = ResolveDevicePath(device);
  // Both sides must resolve to the same non-empty target, so two unresolvable paths never match.
  return !resolved.empty() && resolved == ResolveDevicePath(adapter.tty);
}

std::vector<std::string> PortsOfAdapter(const SerialAdapter& adapter,
                                        const std::vector<PortMapEntry>& map) {
  std::vector<std::string> ports;
  for (const PortMapEntry& entry : map) {
    if (DeviceIsAdapter(entry.device, adapter)) ports.push_back(entry.port);
  }
  return ports;
}

bool MappedDeviceAbsent(const std::string& device) {
  return IsDevicePath(device) && ResolveDevicePath(device).empty();
}

}  // namespace velloquin
