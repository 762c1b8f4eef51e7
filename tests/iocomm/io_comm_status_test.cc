// The output queue of a channel: what is still pending and the wait for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "iocomm/io_comm.h"
#include "support/channel_fixture.h"

namespace velloquin {
namespace {

using ::testing::ElementsAre;
using testing_support::ChannelFixture;

// While the queue stays at 12, WaitDrain(2000) returns the 12 still pending.
TEST(IOComm, WaitDrainPollsTheOutputQueue) {
  ChannelFixture f;
  auto channel = f.OpenChannel();
  f.port->status.out_queue = 12;
  EXPECT_EQ(channel->InputPending(), 12);
  int64_t before = f.clock.NowMs();
  EXPECT_EQ(channel->WaitDrain(2000), 12);
  EXPECT_EQ(f.clock.NowMs() - before, 40);  // four polls of 10 ms

  // The queue readings 12, 6, 0 end the wait at the third reading, after two 10 ms polls.
  f.port->out_queue_sequence = {12, 6, 0};
  before = f.clock.NowMs();
  EXPECT_EQ(channel->WaitDrain(2000), 0);
  EXPECT_EQ(f.clock.NowMs() - before, 20);

  auto closed = f.NewChannel();
  // A channel that was never opened reports nothing pending.
  EXPECT_EQ(closed->InputPending(), 0);
}

TEST(IOComm, InputPendingReportsAnUnreadableQueue) {
  ChannelFixture f;
  auto channel = f.OpenChannel();
  f.port->status_error = EIO;
  // An unreadable queue reports 200 and logs the failure.
  EXPECT_EQ(channel->InputPending(), 200);
  EXPECT_THAT(f.log.Entries(), ElementsAre("IOComm::InputPending(): ClearCommError() failed"));
  channel->DebugMode = kDebugPendingZeroOnError;
  // With kDebugPendingZeroOnError set, the same failure reports 0 instead.
  EXPECT_EQ(channel->InputPending(), 0);
}

}  // namespace
}  // namespace velloquin
