#include <filesystem>
#include <fstream>

#include "platform/usb_serial.h"

namespace velloquin {

std::string UsbSerialNumber(const std::string& device) {
  if (device.rfind("/dev/", 0) != 0) return {};
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path real = fs::canonical(device, error);
  if (!error) {
    // /sys/class/tty/ttyUSB0/device leads into the USB device's folder
    // tree; the device's own folder, a few levels up, holds its "serial".
    fs::path at = fs::canonical(fs::path("/sys/class/tty") / real.filename() / "device", error);
    for (int up = 0; !error && up < 4 && !at.empty(); ++up, at = at.parent_path()) {
      std::ifstream file(at / "serial");
      std::string serial;
      if (file && std::getline(file, serial)) return serial;
    }
  }
  return UsbSerialFromById(device);
}

}  // namespace velloquin
