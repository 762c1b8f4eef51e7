/*
 * Gives the Linux answers for the device examples: a USB printer device path and three errno
 * codes.
 */
#include "support/device_examples.h"

#include <cerrno>

namespace velloquin::testing_support {

std::string ExampleUsbPrinterDevice() { return "/dev/usb/lp0"; }

std::vector<int> ExampleGoneSerialErrors() { return {EIO, ENODEV, ENXIO}; }

}  // namespace velloquin::testing_support
