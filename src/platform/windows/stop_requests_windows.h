// The Windows listener's own step, open to tests: Wine's console cannot
// always raise control events, so a test hands them over directly.
#pragma once

namespace velloquin {

// Counts one console control event (CTRL_C_EVENT, CTRL_BREAK_EVENT, ...) as
// a stop request; false for an event that is none.
bool TakeConsoleControlEvent(unsigned long event);

}  // namespace velloquin
