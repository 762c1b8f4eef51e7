/*
 * Checks Linux device naming. COM and LPT numbers map to kernel devices numbered one lower, and a
 * path's kind comes from its folder under /dev.
 */
#include <gtest/gtest.h>

#include "platform/device_names.h"

namespace velloquin {
namespace {

// COM n is /dev/ttyS(n-1) and LPT n is /dev/lp(n-1); for example COM12 gives /dev/ttyS11.
TEST(DeviceNamesLinux, PortsDefaultToTheKernelsNumberingFromZero) {
  const std::pair<int, const char*> com[] = {
      {1, "/dev/ttyS0"}, {2, "/dev/ttyS1"}, {12, "/dev/ttyS11"}, {29, "/dev/ttyS28"}};
  for (auto [number, device] : com) EXPECT_EQ(DefaultComDevice(number), device) << number;
  const std::pair<int, const char*> lpt[] = {{1, "/dev/lp0"}, {3, "/dev/lp2"}};
  for (auto [number, device] : lpt) EXPECT_EQ(DefaultLptDevice(number), device) << number;
}

// /dev/usb/lp is USB and /dev/lp is parallel. Anything else under /dev/ is serial, even
// /dev/usb/hiddev0, and any path not starting with /dev/ is unknown.
TEST(DeviceNamesLinux, KindFollowsTheDriversFolder) {
  const std::pair<const char*, DeviceKind> cases[] = {
      {"/dev/ttyS0", DeviceKind::kSerial},
      {"/dev/ttyUSB0", DeviceKind::kSerial},
      {"/dev/serial/by-id/usb-Adapter_1.0-port0", DeviceKind::kSerial},
      {"/dev/usb/lp0", DeviceKind::kUsb},
      {"/dev/lp0", DeviceKind::kParallel},
      {"/dev/lp", DeviceKind::kParallel},
      {"/dev/usb/hiddev0", DeviceKind::kSerial},
      {"/devices/lp0", DeviceKind::kUnknown},
      {"dev/ttyS0", DeviceKind::kUnknown},
      {"COM1", DeviceKind::kUnknown},
      {"\\\\.\\COM1", DeviceKind::kUnknown},
      {"sim:mode=boot", DeviceKind::kUnknown},
      {"rfc2217://127.0.0.1:4001", DeviceKind::kUnknown},
      {"", DeviceKind::kUnknown},
  };
  // In every case IsDevicePath is true exactly when KindOfDevicePath gives a known kind.
  for (auto [name, kind] : cases) {
    EXPECT_EQ(KindOfDevicePath(name), kind) << name;
    EXPECT_EQ(IsDevicePath(name), kind != DeviceKind::kUnknown) << name;
  }
}

}  // namespace
}  // namespace velloquin
