// `velloquin-cli ports`: the serial devices present, what tells them apart,
// the COM names mapped to them and whether another program holds them; then
// the map entries whose device is not there.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/serial_adapters.h"
#include "station/port_map.h"

namespace velloquin {

std::string PortsUsage();

// The report for these adapters and this map.
std::string PortsReport(const std::vector<SerialAdapter>& adapters,
                        const std::vector<PortMapEntry>& map);

// Runs the subcommand with its arguments (after "ports") on this machine's
// devices and settings file; the exit code.
int RunPortsCommand(const std::vector<std::string>& arguments);

}  // namespace velloquin
