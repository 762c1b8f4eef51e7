// Port names on Linux: without a port-map entry a COM or LPT port is the
// kernel's device, and a device path typed into a port box is used as it is.
#include <gtest/gtest.h>

#include "iocomm/port_names.h"
#include "support/memory_settings_store.h"

namespace velloquin {
namespace {

using testing_support::kChannelKey;

TEST(PortNamesLinux, UnmappedPortsAreTheKernelsDevicesAndPathsStayAsTyped) {
  testing_support::MemorySettingsStore store;
  store.SetText(kChannelKey + "\\Ports", "COM1", "/dev/serial/by-id/usb-adapter-port0");
  store.SetText(kChannelKey + "\\Ports", "COM8", "");
  const std::string key = "SOFTWARE\\Quorvane\\IOCommZambrix";
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\.\\COM1", "/dev/serial/by-id/usb-adapter-port0"},
      {"COM2:", "/dev/ttyS1"},
      {"COM8:", "/dev/ttyS7"},  // an empty entry is no mapping
      {"COM29:", "/dev/ttyS28"},
      {"LPT1:", "/dev/lp0"},
      {"/dev/ttyACM0", "/dev/ttyACM0"},
      {"/dev/usb/lp3", "/dev/usb/lp3"},
  };
  for (auto [name, device] : cases) {
    EXPECT_EQ(ResolveDeviceName(&store, key, name), device) << name;
  }
  EXPECT_EQ(ResolveDeviceName(nullptr, key, "COM2"), "/dev/ttyS1");
  EXPECT_TRUE(IsDeviceSpec("/dev/ttyUSB0"));
  EXPECT_TRUE(IsDeviceSpec("/dev/serial/by-id/usb-adapter-port0"));
}

}  // namespace
}  // namespace velloquin
