// The terminal the headless station writes to.
#pragma once

namespace velloquin {

// True when standard output is a terminal (rows are then redrawn in place).
bool StandardOutputIsTerminal();

}  // namespace velloquin
