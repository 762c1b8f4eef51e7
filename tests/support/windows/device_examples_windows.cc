#include "support/device_examples.h"

namespace velloquin::testing_support {

std::string ExampleUsbPrinterDevice() { return "\\\\.\\USB001"; }

}  // namespace velloquin::testing_support
