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
  // `urgent`: the request is not the operator's Ctrl-C.
  void Add(bool urgent);
  int Count();
  bool Urgent();
  int WaitForMore(int seen, int64_t timeout_ms);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  bool urgent_ = false;
};

}  // namespace velloquin
