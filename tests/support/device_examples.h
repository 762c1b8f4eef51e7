// Device paths of this system for the tests' fake devices: the opener is a
// fake, but the port-name rules that lead to it are the system's own.
#pragma once

#include <string>
#include <vector>

namespace velloquin::testing_support {

// A USB printer-class device, as this system spells one.
std::string ExampleUsbPrinterDevice();

// Errors with which this system's serial devices say that they are gone.
std::vector<int> ExampleGoneSerialErrors();

}  // namespace velloquin::testing_support
