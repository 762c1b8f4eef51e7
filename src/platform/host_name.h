// The name of this machine, for the record of which station programmed a
// printer.
#pragma once

#include <string>

namespace velloquin {

// The host name; empty when the system cannot tell it.
std::string HostName();

}  // namespace velloquin
