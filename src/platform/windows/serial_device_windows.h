// Serial devices on Windows: the communications API behind the serial device
// seam. How transfers and their time-outs are driven is written down at the
// top of serial_device_windows.cc.
#pragma once

#include <windows.h>

#include "platform/comm_config.h"

namespace velloquin {

// The record's DCB and the system's DCB carry the same fields in the same
// layout; these copy them member by member (every flag bit included), so that
// a configuration is applied and read back exactly as it is.
DCB ToSystemDcb(const Dcb& dcb);
Dcb FromSystemDcb(const DCB& dcb);

}  // namespace velloquin
