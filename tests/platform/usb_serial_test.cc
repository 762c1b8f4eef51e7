/*
 * Checks how a USB adapter's serial number is read from a /dev/serial/by-id style name, and that
 * names which are no existing device path yield an empty string.
 */
#include "platform/usb_serial.h"

#include <gtest/gtest.h>

namespace velloquin {
namespace {

// A full path and a bare by-id name both work; plain ttys, by-path names and names with no serial
// part give an empty string.
TEST(UsbSerial, FromTheByIdSpelling) {
  struct Case {
    const char* name;
    const char* serial;
  } cases[] = {
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9K1ZX2B-if00-port0", "A9K1ZX2B"},
      {"usb-Prolific_Technology_Inc._USB-Serial_Controller_D_12345-if00", "12345"},
      {"/dev/serial/by-id/usb-1a86_USB2.0-Serial-if00-port0", ""},
      {"/dev/ttyS0", ""},
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", ""},
      {"usb-nounderscore-if00", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UsbSerialFromById(c.name), c.serial) << c.name;
}

TEST(UsbSerial, NoDevicePathNoSerial) {
  EXPECT_EQ(UsbSerialNumber("sim:flash_ms=0"), "");
  EXPECT_EQ(UsbSerialNumber("rfc2217://10.0.0.9:4001"), "");
  EXPECT_EQ(UsbSerialNumber("/dev/does-not-exist"), "");
}

}  // namespace
}  // namespace velloquin
