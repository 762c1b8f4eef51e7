// How the operating system names the devices behind port names. The port
// boxes speak of COM and LPT ports; each system has its own device for
// "COM3" and its own way of spelling a device that a name already points at.
// The portable port-name rules (the port map, "sim:" and "rfc2217://"
// entries) sit above this in iocomm; these few rules are all that differ
// from one system to the next.
#pragma once

#include <string>
#include <string_view>

namespace velloquin {

// What a device path names, as far as its spelling tells.
enum class DeviceKind {
  kUnknown,   // not a device path of this system
  kSerial,    // a serial line
  kUsb,       // a USB printer-class device
  kParallel,  // a parallel printer port
};

// The device of COM port `number` (1-based) when the port map has no entry.
std::string DefaultComDevice(int number);
// The device of LPT port `number` (1-based) when the port map has no entry.
std::string DefaultLptDevice(int number);

// True when `name` already is a device of this system rather than a port
// name that still has to be turned into one.
bool IsDevicePath(std::string_view name);

// The kind of device that `path` names; kUnknown for anything that is not a
// device path (see IsDevicePath).
DeviceKind KindOfDevicePath(std::string_view path);

}  // namespace velloquin
