// The USB serial number behind a COM port on Windows: not told. The system
// keeps it in the device's instance path, reachable through the setup API
// only; until that is read, the number comes from a by-id style name alone,
// which Windows device names never have, so in practice it is empty and the
// record holds no adapter serial on Windows.
#include "platform/usb_serial.h"

namespace velloquin {

std::string UsbSerialNumber(const std::string& device) { return UsbSerialFromById(device); }

}  // namespace velloquin
