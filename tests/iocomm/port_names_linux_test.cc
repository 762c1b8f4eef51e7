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

// Which port boxes name a serial port (and so get the baud-rate shift before
// the download): the COM names in upper case, and every name that is a
// serial port in its own right.
TEST(PortNamesLinux, SerialPortNamesForTheBaudShift) {
  const std::pair<const char*, bool> cases[] = {
      {"COM3:", true},
      {"COM12", true},
      {"com3:", false},  // the lower-case spelling keeps its own behaviour
      {"Com3:", false},
      {"\\\\.\\COM3", false},
      {"/dev/ttyUSB0", true},
      {"/dev/ttyACM1", true},
      {"/dev/ttyS0", true},
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", true},
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", true},
      {"sim:mode=normal", true},
      {"rfc2217://10.0.0.9:4001", true},
      {"/dev/usb/lp0", false},
      {"/dev/lp0", false},
      {"LPT1:", false},
      {"10.0.0.5:9100", false},
      {"USB001", false},
      {"", false},
  };
  for (auto [name, serial] : cases) EXPECT_EQ(NamesSerialPort(name), serial) << name;
}

}  // namespace
}  // namespace velloquin
