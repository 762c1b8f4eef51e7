// The count behind StopRequests, shared by the portable part and the
// operating system's listener, which calls Add for every request it takes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velloquin {

class StopRequestState {
 public:
  static StopRequestState& Instance();
  void Add();
  int Count();
  int WaitForMore(int seen, int64_t timeout_ms);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

}  // namespace velloquin
