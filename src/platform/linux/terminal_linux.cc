#include <unistd.h>

#include "platform/terminal.h"

namespace velloquin {

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace velloquin
