/*
 * Windows examples for tests: a USB printer device path and the error codes of a vanished serial
 * port.
 */
#include "support/device_examples.h"

#include <windows.h>

namespace velloquin::testing_support {

std::string ExampleUsbPrinterDevice() { return "\\\\.\\USB001"; }

std::vector<int> ExampleGoneSerialErrors() {
  return {ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE, ERROR_DEVICE_NOT_CONNECTED};
}

}  // namespace velloquin::testing_support
