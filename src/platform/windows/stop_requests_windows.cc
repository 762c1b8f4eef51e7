// Stop requests on Windows: the console's control events. The system calls
// the handler on a thread it starts for the purpose, not in the middle of
// another thread's work, so the handler may take the state's lock as the
// Linux listener thread does.
// - Ctrl-C is the operator's keyboard, as SIGINT is on Linux.
// - Ctrl-Break, the console window being closed, and the user logging off
//   or the system shutting down ask for the stop without question (SIGTERM,
//   SIGHUP on Linux).
// For the last three the system ends the process as soon as the handler
// returns (or at the latest some seconds later); the handler therefore
// waits, so the station gets the whole of that grace to stop its rows and
// close its records, and the process ends when the station returns from
// main or when the system's time is up.
// Windows has no SIGPIPE: a write to a pipe or socket whose reader has gone
// fails with an error of its own already.
#include <windows.h>

#include <mutex>

#include "platform/stop_requests.h"
#include "platform/stop_requests_state.h"
#include "platform/windows/stop_requests_windows.h"

namespace velloquin {
namespace {

BOOL WINAPI TakeControlEvent(DWORD event) {
  if (!TakeConsoleControlEvent(event)) return FALSE;
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    ::Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

bool TakeConsoleControlEvent(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
      StopRequestState::Instance().Add(false);
      return true;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      StopRequestState::Instance().Add(true);
      return true;
    default:
      return false;
  }
}

void StopRequests::Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A process started with Ctrl-C ignored (start /b, some service hosts)
    // inherits that; it is undone so the operator's Ctrl-C reaches us.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::SetConsoleCtrlHandler(TakeControlEvent, TRUE);
  });
}

}  // namespace velloquin
