// The port map: the subkey "Ports" of the settings key, which gives each COM
// name of the port boxes its device ("COM3"="/dev/serial/by-id/..."). Read,
// written and matched against the serial adapters present, for
// `velloquin-cli ports` and `map` and the window's "Ports..." dialog.
#pragma once

#include <string>
#include <vector>

#include "platform/serial_adapters.h"
#include "platform/settings_store.h"

namespace velloquin {

struct PortMapEntry {
  std::string port;    // the name as the map holds it: "COM3"
  std::string device;  // "/dev/serial/by-id/...", "/dev/ttyUSB0", "sim:...", "rfc2217://..."
};

// "COM3" for "COM3", "com3:", "\\.\COM3"; "" when the name is no COM name.
std::string CanonicalComName(const std::string& name);

// The entries of the map in the order the file lists them (none when the
// store or the subkey is not there).
std::vector<PortMapEntry> ReadPortMap(SettingsStore& store, const std::string& key_path);

// The map's device for a port box's COM name ("COM3:" looks up "COM3");
// "" when the name is no COM name or has no entry.
std::string MappedDeviceOf(SettingsStore& store, const std::string& key_path,
                           const std::string& port_box);

// The device to write for what the operator typed: an adapter named by its
// device, its stable link or its bare tty name ("ttyUSB0") gives the stable
// link (by-id), which survives re-plugging; anything else stays as typed.
std::string DeviceToMap(const std::string& typed, const std::vector<SerialAdapter>& adapters);

// Writes "COMn"=device into the map (creating the file and key as needed).
// kRegOk or the store's result code.
int WritePortMapEntry(SettingsStore& store, const std::string& key_path, const std::string& port,
                      const std::string& device);

// Whether a map entry's device is `adapter` (by its tty or its stable link).
bool DeviceIsAdapter(const std::string& device, const SerialAdapter& adapter);

// The COM names mapped to `adapter`, in map order.
std::vector<std::string> PortsOfAdapter(const SerialAdapter& adapter,
                                        const std::vector<PortMapEntry>& map);

// True when a map entry's device is a device path that is not there now (an
// adapter unplugged); "sim:" and "rfc2217://" entries are never absent.
bool MappedDeviceAbsent(const std::string& device);

}  // namespace velloquin
