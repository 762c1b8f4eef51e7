// Requests from outside to stop the process: Ctrl-C, SIGTERM and a hang-up on
// Linux (a console control event on Windows). They are taken by a thread of their own,
// never in a signal handler, so the rest of the program only reads a count or
// waits on it.
#pragma once

#include <cstdint>

namespace velloquin {

class StopRequests {
 public:
  // Starts taking the requests. Call once, before any other thread is
  // started: on Linux the threads started afterwards inherit the blocked
  // signals and are never interrupted by them. A write to a pipe or socket
  // whose reader is gone then fails with an error instead of ending the
  // process.
  static void Install();
  // The number of requests taken so far (0: none).
  static int Count();
  // True once a request came that asks for the stop without question (a
  // service manager's SIGTERM, a hang-up) rather than from the operator's
  // keyboard (Ctrl-C), which a front end may ask to confirm.
  static bool Urgent();
  // Waits until Count() exceeds `seen` or `timeout_ms` (real time) has passed;
  // returns the count then. A negative time-out waits without end.
  static int WaitForMore(int seen, int64_t timeout_ms);
};

}  // namespace velloquin
