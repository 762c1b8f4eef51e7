/*
 * Checks how port names become devices: ComPortNumber and LptPortNumber read the number out of a
 * COM or LPT name, IsDeviceSpec picks out names that are used as they stand, and ResolveDeviceName
 * first looks a name up in the Ports subkey of the settings store and otherwise falls back to the
 * system's default device. When a name has neither an entry nor a default, it comes back
 * unchanged. With a null store, resolution skips the lookup and goes straight to the fallback.
 */
#include "iocomm/port_names.h"

#include <gtest/gtest.h>

#include "platform/device_names.h"
#include "support/memory_settings_store.h"

namespace velloquin {
namespace {

using testing_support::kChannelKey;

TEST(PortNames, ComNumbers) {
  const std::pair<const char*, int> cases[] = {
      {"COM1", 1}, {"com29:", 29}, {"\\\\.\\COM12", 12}, {"COM", 0}, {"COMX", 0},
      {"COM1234", 0}, {"LPT1", 0}, {"/dev/ttyS0", 0}, {"", 0},
  };
  for (auto [name, number] : cases) EXPECT_EQ(ComPortNumber(name), number) << name;
  // The same rules apply to LPT names, so a COM name gives 0 here.
  EXPECT_EQ(LptPortNumber("LPT2"), 2);
  EXPECT_EQ(LptPortNumber("lpt12:"), 12);
  EXPECT_EQ(LptPortNumber("COM2"), 0);
}

// Port-map entries and the system's device paths are taken as they are;
// COM, LPT and printer port names still have to be resolved.
TEST(PortNames, DeviceSpecsAreTheirOwnDevice) {
  const std::pair<std::string, bool> cases[] = {
      {"sim:mode=boot", true},     {"SIM:mode=boot", true},   {"rfc2217://10.0.0.9:4001", true},
      {"RFC2217://h:1", true},     {"rfc2217:/h:1", false},   {"simulator", false},
      {"COM1", false},             {"com3:", false},          {"LPT1", false},
      {"USB001", false},           {"", false},
  };
  for (const auto& [name, spec] : cases) EXPECT_EQ(IsDeviceSpec(name), spec) << name;
  // The system's own device for a port resolves to itself, typed or not.
  const std::string key = "SOFTWARE\\Quorvane\\IOCommZambrix";
  // A resolved default device resolves to itself with no store, so resolving twice is harmless.
  for (const std::string& device : {DefaultComDevice(1), DefaultComDevice(12), DefaultLptDevice(2)}) {
    EXPECT_EQ(ResolveDeviceName(nullptr, key, device), device);
  }
}

// The entry written as "com5" is found for "COM5:", and "\\.\COM1" finds the COM1 entry, so case
// and prefix do not affect the lookup. Entry values are returned verbatim, even when they are
// device specs.
TEST(PortNames, ResolveThroughThePortsSubkey) {
  testing_support::MemorySettingsStore store;
  store.SetText(kChannelKey + "\\Ports", "COM1", "/dev/serial/by-id/usb-adapter-port0");
  store.SetText(kChannelKey + "\\Ports", "com5", "sim:mode=boot");
  store.SetText(kChannelKey + "\\Ports", "COM7", "rfc2217://127.0.0.1:4001");
  store.SetText(kChannelKey + "\\Ports", "COM8", "");
  const std::string key = "SOFTWARE\\Quorvane\\IOCommZambrix";
  const std::pair<const char*, std::string> cases[] = {
      {"\\\\.\\COM1", "/dev/serial/by-id/usb-adapter-port0"},
      {"COM5:", "sim:mode=boot"},
      {"\\\\.\\COM7", "rfc2217://127.0.0.1:4001"},
      {"COM8:", DefaultComDevice(8)},  // an empty entry is no mapping
      {"COM29:", DefaultComDevice(29)},
      {"sim:mode=normal", "sim:mode=normal"},
      {"rfc2217://10.0.0.9:4001", "rfc2217://10.0.0.9:4001"},
  };
  for (const auto& [name, device] : cases) {
    EXPECT_EQ(ResolveDeviceName(&store, key, name), device) << name;
  }
  EXPECT_EQ(ResolveDeviceName(nullptr, key, "COM2"), DefaultComDevice(2));
}

// LPT2 and USB001 are mapped through their entries. LPT1 falls back to its default device, and the
// unmapped USB002 has no default, so it is returned unchanged.
TEST(PortNames, PrinterPortsThroughThePortsSubkey) {
  testing_support::MemorySettingsStore store;
  store.SetText(kChannelKey + "\\Ports", "LPT2", "/dev/usb/lp0");
  store.SetText(kChannelKey + "\\Ports", "USB001", "/dev/usb/lp1");
  const std::string key = "SOFTWARE\\Quorvane\\IOCommZambrix";
  const std::pair<const char*, std::string> cases[] = {
      {"LPT1:", DefaultLptDevice(1)}, {"LPT2:", "/dev/usb/lp0"}, {"USB001", "/dev/usb/lp1"},
      {"USB002", "USB002"},
  };
  for (const auto& [name, device] : cases) {
    EXPECT_EQ(ResolveDeviceName(&store, key, name), device) << name;
  }
}

}  // namespace
}  // namespace velloquin
