/*
 * Checks Windows device naming: the default COM and LPT names, the kind of a path in the device
 * namespace, and the present COM ports with the other spellings that ResolveDevicePath maps onto
 * them.
 */
#include <gtest/gtest.h>

#include "platform/device_names.h"
#include "platform/serial_adapters.h"

namespace velloquin {
namespace {

// The number is kept as given, so COM1 is \\.\COM1 and COM256 is \\.\COM256, with no shift by one.
TEST(DeviceNamesWindows, PortsDefaultToTheSystemsOwnNames) {
  const std::pair<int, const char*> com[] = {
      {1, "\\\\.\\COM1"}, {2, "\\\\.\\COM2"}, {12, "\\\\.\\COM12"}, {256, "\\\\.\\COM256"}};
  for (auto [number, device] : com) EXPECT_EQ(DefaultComDevice(number), device) << number;
  const std::pair<int, const char*> lpt[] = {{1, "\\\\.\\LPT1"}, {3, "\\\\.\\LPT3"}};
  for (auto [number, device] : lpt) EXPECT_EQ(DefaultLptDevice(number), device) << number;
}

// "\\.\COMn" is how the channel spells every COM port before it asks the
// port map, so it must stay a port name; every other name in the device
// namespace is a device, and the printer-class ones are told apart.
TEST(DeviceNamesWindows, KindFollowsTheDevicesName) {
  const std::pair<const char*, DeviceKind> cases[] = {
      {"\\\\.\\COM1", DeviceKind::kUnknown},
      {"\\\\.\\com12", DeviceKind::kUnknown},
      {"\\\\.\\COM3:", DeviceKind::kUnknown},
      {"COM3", DeviceKind::kUnknown},
      {"com3:", DeviceKind::kUnknown},
      {"LPT1", DeviceKind::kUnknown},
      {"USB001", DeviceKind::kUnknown},
      {"\\\\.\\LPT1", DeviceKind::kParallel},
      {"\\\\.\\lpt2:", DeviceKind::kParallel},
      {"\\\\.\\USB001", DeviceKind::kUsb},
      {"\\\\?\\usb#vid_04b8&pid_0202#5&1a2b3c&0&1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
       DeviceKind::kUsb},
      {"\\\\.\\CNCA0", DeviceKind::kSerial},
      {"\\\\.\\COMX", DeviceKind::kSerial},
      {"\\\\.\\LPT", DeviceKind::kSerial},
      {"\\\\?\\ftdibus#vid_0403+pid_6001+a1b2c3a#0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
       DeviceKind::kSerial},
      {"\\\\.\\", DeviceKind::kUnknown},
      {"/dev/ttyS0", DeviceKind::kUnknown},
      {"C:\\firmware\\COM1", DeviceKind::kUnknown},
      {"sim:mode=boot", DeviceKind::kUnknown},
      {"rfc2217://127.0.0.1:4001", DeviceKind::kUnknown},
      {"", DeviceKind::kUnknown},
  };
  for (auto [name, kind] : cases) {
    EXPECT_EQ(KindOfDevicePath(name), kind) << name;
    EXPECT_EQ(IsDevicePath(name), kind != DeviceKind::kUnknown) << name;
  }
}

// Depends on the ports of the machine it runs on. With none present, the loop does nothing and
// only the last three checks run.
TEST(SerialAdaptersWindows, ListsPresentComPortsInNumberOrderAndResolvesThem) {
  const std::vector<SerialAdapter> adapters = ListSerialAdapters();
  int last = 0;
  for (const SerialAdapter& adapter : adapters) {
    ASSERT_EQ(adapter.tty.rfind("\\\\.\\COM", 0), 0u) << adapter.tty;
    // Skips the seven-character \\.\COM prefix to read the number, which must rise strictly
    // through the list.
    const int number = std::stoi(adapter.tty.substr(7));
    EXPECT_GT(number, last) << adapter.tty;
    last = number;
    EXPECT_EQ(adapter.StableName(), adapter.tty);
    EXPECT_EQ(ResolveDevicePath(adapter.tty), adapter.tty);
    std::string lower = adapter.tty;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(ResolveDevicePath(lower), adapter.tty) << "the same port, spelt otherwise";
    EXPECT_EQ(ResolveDevicePath("\\\\?\\" + adapter.tty.substr(4)), adapter.tty);
  }
  // COM239 is assumed absent on the test machine.
  EXPECT_EQ(ResolveDevicePath("\\\\.\\COM239"), "") << "no such port";
  EXPECT_EQ(ResolveDevicePath("\\\\.\\NoSuchDevice"), "");
  EXPECT_EQ(ResolveDevicePath(""), "");
}

}  // namespace
}  // namespace velloquin
