#include "platform/usb_serial.h"

namespace velloquin {

std::string UsbSerialFromById(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.rfind("usb-", 0) != 0) return {};
  name.erase(0, 4);
  // "<vendor>_<model>_<serial>-if<nn>[-port<n>]": the serial is the last
  // '_' field before the interface suffix.
  size_t suffix = name.rfind("-if");
  if (suffix != std::string::npos) name.resize(suffix);
  // Without a serial number the name is "<vendor>_<model>" only: one '_'
  // is not enough to tell.
  size_t field = name.find_last_of('_');
  if (field == std::string::npos || name.find('_') == field) return {};
  return name.substr(field + 1);
}

}  // namespace velloquin
