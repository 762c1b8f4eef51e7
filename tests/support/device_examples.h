// Device paths of this system for the tests' fake devices: the opener is a
// fake, but the port-name rules that lead to it are the system's own.
#pragma once

#include <string>

namespace velloquin::testing_support {

// A USB printer-class device, as this system spells one.
std::string ExampleUsbPrinterDevice();

}  // namespace velloquin::testing_support
