// The terminal the headless station writes to.
#pragma once

namespace velloquin {

// True when standard output is a terminal (rows are then redrawn in place).
bool StandardOutputIsTerminal();

struct TerminalSize {
  int columns = 0;
  int lines = 0;
};

// The size of the terminal on standard output; false (and *size untouched)
// when standard output is not a terminal or its size is not known.
bool StandardOutputSize(TerminalSize* size);

// Starts counting the changes of the terminal's size (SIGWINCH on Linux),
// taken by a thread of its own, never in a signal handler. Call before any
// other thread is started (StopRequests::Install's too), so every thread
// leaves the signal to that one and no system call elsewhere is ever
// interrupted by it. The watching thread takes no other signal.
void WatchTerminalResizes();
// How many size changes have been seen since WatchTerminalResizes.
int TerminalResizes();

}  // namespace velloquin
