// velloquin-cli health [--since DATE] [--json]: per port, the printers it
// served, the share programmed, its failures by error text, the median and
// 95th-percentile time per printer, and a flag on a port whose failure rate
// stands out from the station's other ports (the rule: station/port_health.h).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "station/port_health.h"

namespace velloquin {

// One JSON object of a port's figures (no newline).
std::string PortHealthJson(const PortHealth& port);

// `arguments` follow "health". Exit code: 0 shown, 1 the database could not
// be read, 2 bad arguments.
int RunHealthCommand(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace velloquin
