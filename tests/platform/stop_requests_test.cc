#include "platform/stop_requests.h"

#include <gtest/gtest.h>

#include "platform/stop_requests_state.h"

namespace velloquin {
namespace {

// The one process-wide state: this test is the only one that feeds it.
TEST(StopRequests, CountsEveryRequestAndRemembersAnUrgentOne) {
  StopRequestState& state = StopRequestState::Instance();
  const int before = StopRequests::Count();
  EXPECT_EQ(StopRequests::WaitForMore(before, 0), before) << "nothing came: the wait times out";

  state.Add(/*urgent=*/false);  // the operator's Ctrl-C
  EXPECT_EQ(StopRequests::Count(), before + 1);
  EXPECT_FALSE(StopRequests::Urgent()) << "a Ctrl-C may be asked to be confirmed";
  EXPECT_EQ(StopRequests::WaitForMore(before, -1), before + 1)
      << "a request already there ends the wait";

  state.Add(/*urgent=*/true);  // SIGTERM or a hang-up
  state.Add(/*urgent=*/false);
  EXPECT_EQ(StopRequests::Count(), before + 3);
  EXPECT_TRUE(StopRequests::Urgent()) << "a later Ctrl-C does not take the urgency back";
}

}  // namespace
}  // namespace velloquin
