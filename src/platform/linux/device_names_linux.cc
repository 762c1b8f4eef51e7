// Device names on Linux: COMn is the n-th on-board serial line /dev/ttyS<n-1>
// and LPTn the n-th parallel port /dev/lp<n-1>, as the kernel numbers them
// from 0. Every device lives under /dev; among those, the printer-class
// drivers have their own folders, and anything else is driven as a serial
// line (ttyUSB, ttyACM, the stable /dev/serial/by-id links, ...).
#include "platform/device_names.h"

namespace velloquin {
namespace {

constexpr std::string_view kDeviceFolder = "/dev/";
constexpr std::string_view kUsbPrinterPrefix = "/dev/usb/lp";
constexpr std::string_view kParallelPrinterPrefix = "/dev/lp";

}  // namespace

std::string DefaultComDevice(int number) { return "/dev/ttyS" + std::to_string(number - 1); }

std::string DefaultLptDevice(int number) { return "/dev/lp" + std::to_string(number - 1); }

bool IsDevicePath(std::string_view name) { return name.starts_with(kDeviceFolder); }

DeviceKind KindOfDevicePath(std::string_view path) {
  if (!IsDevicePath(path)) return DeviceKind::kUnknown;
  if (path.starts_with(kUsbPrinterPrefix)) return DeviceKind::kUsb;
  if (path.starts_with(kParallelPrinterPrefix)) return DeviceKind::kParallel;
  return DeviceKind::kSerial;
}

}  // namespace velloquin
