#include "support/device_examples.h"

namespace velloquin::testing_support {

std::string ExampleUsbPrinterDevice() { return "/dev/usb/lp0"; }

}  // namespace velloquin::testing_support
