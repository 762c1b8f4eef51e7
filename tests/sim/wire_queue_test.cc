// The line queue's head time, which the bench asks for several times per
// byte and the queue keeps between changes: after every kind of change the
// kept time must be the one worked out afresh.
#include "sim/wire_queue.h"

#include <gtest/gtest.h>

#include <functional>

namespace velloquin::sim {
namespace {

constexpr int64_t kMs = kNsPerMs;

struct Step {
  const char* what;
  std::function<void(WireQueue&)> change;
  int64_t head_done_ns;  // expected after the change
};

TEST(WireQueue, HeadTimeFollowsEveryChange) {
  const LineFrame fast = kDownloadFrame;  // 11 bits at 115200 baud
  const LineFrame slow = kPrinterModeFrame;
  const Step steps[] = {
      {"empty", [](WireQueue&) {}, kNever},
      {"first byte, not before 1 ms", [&](WireQueue& q) { q.Push(1, fast, kMs); },
       kMs + WireNs(1, fast)},
      {"a second byte leaves the head alone", [&](WireQueue& q) { q.Push(2, fast, 0); },
       kMs + WireNs(1, fast)},
      {"popping the head: the second runs on", [](WireQueue& q) { q.PopHead(); },
       kMs + WireNs(2, fast)},
      {"held before it started: waits", [](WireQueue& q) { q.SetHeld(true, kMs); }, kNever},
      {"released at 5 ms: a new run", [](WireQueue& q) { q.SetHeld(false, 5 * kMs); },
       5 * kMs + WireNs(1, fast)},
      {"the speed changed before it started", [&](WireQueue& q) { q.Reframe(slow, 5 * kMs); },
       5 * kMs + WireNs(1, slow)},
      {"popped: empty again", [](WireQueue& q) { q.PopHead(); }, kNever},
      {"a byte onto the empty queue, after the last", [&](WireQueue& q) { q.Push(3, slow, 0); },
       5 * kMs + WireNs(2, slow)},
      {"cleared", [](WireQueue& q) { q.Clear(); }, kNever},
  };
  WireQueue queue;
  for (const Step& step : steps) {
    step.change(queue);
    EXPECT_EQ(queue.HeadDoneNs(), step.head_done_ns) << step.what;
    EXPECT_EQ(queue.HeadDoneNs(), step.head_done_ns) << step.what << ", asked again";
  }
}

}  // namespace
}  // namespace velloquin::sim
