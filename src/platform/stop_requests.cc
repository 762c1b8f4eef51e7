/*
 * Keeps the stop-request count and its urgency behind one mutex in a single process-wide state;
 * the static StopRequests calls only forward to it. Add raises the count and wakes every waiter,
 * and WaitForMore sleeps until the count passes what the caller last saw.
 */
#include "platform/stop_requests.h"

#include <chrono>

#include "platform/stop_requests_state.h"

namespace velloquin {

StopRequestState& StopRequestState::Instance() {
  // Never destroyed: the listening thread may still be taking a request
  // while the process runs its exit handlers.
  static StopRequestState* const state = new StopRequestState;
  return *state;
}

void StopRequestState::Add(bool urgent) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    // Urgency only ever turns on: a Ctrl-C after a SIGTERM leaves it true.
    urgent_ = urgent_ || urgent;
  }
  changed_.notify_all();
}

int StopRequestState::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool StopRequestState::Urgent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return urgent_;
}

int StopRequestState::WaitForMore(int seen, int64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto more = [&] { return count_ > seen; };
  if (timeout_ms < 0) {
    changed_.wait(lock, more);
  } else {
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), more);
  }
  // Also returned on time-out: with seen 2, a result of 2 means nothing new came.
  return count_;
}

int StopRequests::Count() { return StopRequestState::Instance().Count(); }

bool StopRequests::Urgent() { return StopRequestState::Instance().Urgent(); }

int StopRequests::WaitForMore(int seen, int64_t timeout_ms) {
  return StopRequestState::Instance().WaitForMore(seen, timeout_ms);
}

}  // namespace velloquin
