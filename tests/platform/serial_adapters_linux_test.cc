// The serial adapter listing on a fake device tree laid out like sysfs, /dev
// and /proc.
#include <gtest/gtest.h>

#include "platform/serial_adapters.h"
#include "support/linux/fake_device_tree.h"

namespace velloquin {
namespace {

using testing_support::FakeDeviceTree;

// Name of the by-id link the fake tree makes for ttyUSB0. It forms the expected by_id path and
// names the link for Unplug.
constexpr char kFtdiLink[] = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

TEST(SerialAdapters, ListsHardwareTtysWithTheirUsbAttributesLinksAndHolders) {
  FakeDeviceTree tree;
  tree.AddUsbAdapter("ttyUSB0", "0403", "6001", "A50285BI", "FT232R USB UART", "FTDI", kFtdiLink);
  tree.AddUsbAdapter("ttyACM0", "2341", "0043", "", "", "", "");  // no texts, no by-id link
  tree.AddBusTty("ttyS0", "pnp");                                 // an on-board port
  tree.AddBusTty("ttyS1", "platform");                            // a placeholder without hardware
  tree.AddVirtualTty("tty1");
  // A different program holding ttyUSB0, expected in the listing as "minicom (pid 4242)".
  tree.AddHolder(4242, "minicom", "ttyUSB0");
  tree.AddHolder(1, "velloquin-cli", "ttyACM0");  // the listing's own process

  std::vector<SerialAdapter> adapters = ListSerialAdapters(tree.Roots());
  // ttyS1, a placeholder, and the virtual tty1 are left out; the three remaining ttys are expected
  // in name order.
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0].tty, tree.Dev("ttyACM0"));
  EXPECT_EQ(adapters[0].usb_id, "2341:0043");
  EXPECT_EQ(adapters[0].by_id, "");
  // With no by-id link, the stable name falls back to the tty path. With a link, as for the FTDI
  // adapter below, it is the link.
  EXPECT_EQ(adapters[0].StableName(), tree.Dev("ttyACM0"));
  EXPECT_TRUE(adapters[0].holders.empty()) << "its own process is not another program";

  EXPECT_EQ(adapters[1].tty, tree.Dev("ttyS0"));
  EXPECT_EQ(adapters[1].usb_id, "");
  EXPECT_TRUE(adapters[1].holders.empty());

  const SerialAdapter& ftdi = adapters[2];
  EXPECT_EQ(ftdi.tty, tree.Dev("ttyUSB0"));
  EXPECT_EQ(ftdi.by_id, tree.Dev("serial/by-id/") + kFtdiLink);
  EXPECT_EQ(ftdi.StableName(), ftdi.by_id);
  EXPECT_EQ(ftdi.usb_id, "0403:6001");
  EXPECT_EQ(ftdi.serial_number, "A50285BI");
  EXPECT_EQ(ftdi.product, "FT232R USB UART");
  EXPECT_EQ(ftdi.manufacturer, "FTDI");
  EXPECT_EQ(ftdi.holders, std::vector<std::string>{"minicom (pid 4242)"});
  // Following the by-id link leads back to the tty.
  EXPECT_EQ(ResolveDevicePath(ftdi.by_id), ftdi.tty);
}

TEST(SerialAdapters, AnUnpluggedAdapterAndMissingFoldersLeaveNothingBehind) {
  FakeDeviceTree tree;
  tree.AddUsbAdapter("ttyUSB0", "0403", "6001", "A50285BI", "FT232R USB UART", "FTDI", kFtdiLink);
  ASSERT_EQ(ListSerialAdapters(tree.Roots()).size(), 1u);
  // Unplugging removes both the tty and its link, so nothing is listed and the link no longer
  // resolves.
  tree.Unplug("ttyUSB0", kFtdiLink);
  EXPECT_TRUE(ListSerialAdapters(tree.Roots()).empty());
  EXPECT_EQ(ResolveDevicePath(tree.Dev("serial/by-id/") + kFtdiLink), "");

  // All roots point at a folder that does not exist; the listing must come back empty rather than
  // fail.
  DeviceTreeRoots nowhere;
  nowhere.tty_classes = tree.Dev("no/such/folder");
  nowhere.dev = nowhere.processes = nowhere.tty_classes;
  EXPECT_TRUE(ListSerialAdapters(nowhere).empty());
}

}  // namespace
}  // namespace velloquin
