// The serial number of the USB adapter behind a serial device, for the
// record: it tells which adapter (and so which cable and fixture) served a
// printer even when the port names move.
#pragma once

#include <string>

namespace velloquin {

// The USB serial number of the adapter behind `device` (a device path); empty
// when the device is no USB adapter or the system does not tell.
std::string UsbSerialNumber(const std::string& device);

// From the spelling of a by-id name alone: "usb-FTDI_FT232R_A123-if00-port0"
// gives "A123"; empty when the name is not of that form. A guess (vendor and
// model names may hold '_' themselves): the system's own answer comes first.
std::string UsbSerialFromById(const std::string& name);

}  // namespace velloquin
