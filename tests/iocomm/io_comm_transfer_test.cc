// Output, Input, the lock and the reconnect back-off of a channel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "iocomm/io_comm.h"
#include "platform/device_names.h"
#include "support/channel_fixture.h"

namespace velloquin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::Bytes;
using testing_support::ChannelFixture;

// A zero-length Output succeeds without touching the port, even with a null buffer. Output returns
// 0 when the channel is not ready or has never been opened.
TEST(IOComm, OutputOfNothingAndOnAChannelThatIsNotReady) {
  ChannelFixture f;
  auto channel = f.OpenChannel();
  EXPECT_EQ(channel->Output(nullptr, 0), 1);
  EXPECT_THAT(f.port->writes, IsEmpty());

  // Hardware handshake with DSR off: not ready, no text, nothing logged.
  channel->SetHandshake(2);
  // Under handshake mode 2, readiness follows DSR, so modem_status 0 makes the channel not ready.
  f.port->modem_status = 0;
  const uint8_t data[] = {1, 2, 3};
  EXPECT_EQ(channel->Output(data, 3), 0);
  EXPECT_THAT(f.port->writes, IsEmpty());
  // A not-ready refusal sets no error text, unlike a failed write.
  EXPECT_EQ(channel->LastError, "");
  EXPECT_THAT(f.log.Entries(), IsEmpty());

  // NewChannel returns a channel that has not been opened.
  auto closed = f.NewChannel();
  EXPECT_EQ(closed->Output(data, 3), 0);
}

// The fake port takes at most 3 bytes per write, so 10 bytes go out as 3+3+3+1. The fake clock
// moves 3000 ms in total across the four passes.
TEST(IOComm, PartialWritesGoOutInPassesWithAPauseEach) {
  ChannelFixture f;
  auto channel = f.OpenChannel();
  f.port->max_write = 3;
  Bytes data(10, 0xAB);
  int64_t before = f.clock.NowMs();
  EXPECT_EQ(channel->Output(data.data(), 10), 1);
  EXPECT_THAT(f.port->WriteSizes(), ElementsAre(3, 3, 3, 1));
  EXPECT_EQ(channel->LastOutputCount, 10);
  EXPECT_EQ(f.clock.NowMs() - before, 3000);
}

// Output stops after ten passes of one byte each and still returns 1, leaving 10 of the 20 bytes
// unsent. Only LastOutputCount shows the shortfall.
TEST(IOComm, TenPassesEndOutputEvenWithBytesLeft) {
  ChannelFixture f;
  auto channel = f.OpenChannel();
  f.port->max_write = 1;
  Bytes data(20, 0x55);
  EXPECT_EQ(channel->Output(data.data(), 20), 1);
  EXPECT_EQ(f.port->writes.size(), 10u);
  EXPECT_EQ(channel->LastOutputCount, 10);
}

TEST(IOComm, WriteTimingOutWithNothingSentSucceedsWithCountZero) {
  // A serial write that times out reports success with no bytes: Output
  // returns 1 and only LastOutputCount tells the caller the block is missing.
  ChannelFixture f;
  auto channel = f.OpenChannel();
  // max_write 0 makes every fake write move no bytes without reporting an error.
  f.port->max_write = 0;
  Bytes data(5, 1);
  EXPECT_EQ(channel->Output(data.data(), 5), 1);
  EXPECT_EQ(channel->LastOutputCount, 0);
}

// Six queued failures are used up as follows. Calls one to three each fail once and are only
// logged. Call four fails, reconnects, and its retry fails too, using failures four and five. Call
// five fails (the sixth), reconnects, and its retry succeeds.
TEST(IOComm, FailedWritesReconnectFromTheFourthWithGrowingPauses) {
  ChannelFixture f;
  auto channel = f.OpenChannel();
  const uint8_t data[] = {0x1C, 0x66, 0x49};
  f.port->write_failures_left = 6;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(channel->Output(data, 3), 0) << "failure " << i + 1;
    EXPECT_EQ(channel->LastError,
              "IOComm::Output() failed, GetLastError() returned: " + std::to_string(EIO));
  }
  EXPECT_EQ(f.port->opens, 1) << "no reconnect before the fourth failure";
  EXPECT_EQ(f.log.Entries().size(), 3u);

  // Fourth: close, 200 ms, reopen, retry (which fails too: the delay grows).
  int64_t before = f.clock.NowMs();
  EXPECT_EQ(channel->Output(data, 3), 0);
  EXPECT_EQ(f.clock.NowMs() - before, 200);
  EXPECT_EQ(f.port->opens, 2);
  // Each failed retry adds 1000 ms to the next reconnect delay: 200 becomes 1200.
  EXPECT_EQ(f.backoff.output.retry_delay_ms, 1200);

  // Fifth: reconnects at once after 1200 ms; the retry succeeds and resets.
  before = f.clock.NowMs();
  EXPECT_EQ(channel->Output(data, 3), 1);
  EXPECT_EQ(f.clock.NowMs() - before, 1200);
  EXPECT_EQ(f.backoff.output.failures, 0);
  // A successful retry resets the failure count and the delay to their starting values.
  EXPECT_EQ(f.backoff.output.retry_delay_ms, 200);
  EXPECT_THAT(f.port->AllWritten(), ElementsAre(0x1C, 0x66, 0x49));
}

TEST(IOComm, BackoffDelayIsCappedAt8000) {
  ChannelFixture f;
  auto channel = f.OpenChannel();
  f.port->write_error = EIO;
  const uint8_t data[] = {1};
  std::vector<int64_t> pauses;
  // With every write failing, every call from the fourth one reconnects.
  for (int i = 0; i < 14; ++i) {
    int64_t before = f.clock.NowMs();
    channel->Output(data, 1);
    pauses.push_back(f.clock.NowMs() - before);
  }
  // The first three pauses are 0 because no reconnect happens yet. The fourth is 200, and each
  // later one adds 1000. After 7200 the next value would be 8200, so it is capped at 8000 and
  // stays there.
  EXPECT_THAT(pauses, ElementsAre(0, 0, 0, 200, 1200, 2200, 3200, 4200, 5200, 6200, 7200, 8000,
                                  8000, 8000));
}

// The counters live in the fixture's single back-off object. Two failures on a plus one on b make
// three, so b's next failure counts as the fourth.
TEST(IOComm, BackoffCountersAreSharedByAllChannels) {
  ChannelFixture f;
  auto port2 = std::make_shared<testing_support::FakePort>(&f.clock);
  f.opener.Add(DefaultComDevice(3), port2);
  auto a = f.OpenChannel();
  auto b = f.NewChannel();
  // "COM3:" has no port-map entry, so it resolves to DefaultComDevice(3), which the opener maps to
  // port2.
  b->OpenPort("COM3:", "baud=19200 parity=N data=8 stop=2", 0);
  f.port->write_error = EIO;
  port2->write_error = EIO;
  const uint8_t data[] = {1};
  a->Output(data, 1);
  a->Output(data, 1);
  b->Output(data, 1);
  EXPECT_EQ(port2->opens, 1);
  b->Output(data, 1);  // the fourth failure of the station reconnects b
  EXPECT_EQ(port2->opens, 2);
}

TEST(IOComm, SerialReadTimeoutIsNoFailureForTheBackoff) {
  ChannelFixture f;
  auto channel = f.OpenChannel();
  // The read timeout is 200 ms plus 20 ms per requested byte: 200 + 20 x 5 = 300 for a five-byte
  // Input.
  channel->SetTimeouts(200, 20);
  uint8_t buffer[5];
  for (int i = 0; i < 5; ++i) {
    int64_t before = f.clock.NowMs();
    EXPECT_EQ(channel->Input(buffer, 5), 0);
    EXPECT_EQ(f.clock.NowMs() - before, 300);  // 200 + 20 x 5
  }
  EXPECT_EQ(channel->LastError, "IOComm::Input() failed, GetLastError() returned: 0");
  EXPECT_EQ(f.backoff.input.failures, 0);
  EXPECT_EQ(f.port->opens, 1);
  EXPECT_THAT(f.log.Entries(), IsEmpty()) << "the Input text is not logged";

  // Input returns the number of bytes read (2 of the 5 requested) and sets AfterInput to 1.
  f.port->QueueInput({'P', 'x'});
  EXPECT_EQ(channel->Input(buffer, 5), 2);
  EXPECT_EQ(buffer[0], 'P');
  EXPECT_EQ(channel->AfterInput, 1);
}

TEST(IOComm, FailedReadsReconnectFromTheFourth) {
  ChannelFixture f;
  auto channel = f.OpenChannel();
  // Three failing Inputs return 0. The fourth failure reconnects, and the retry reads the queued
  // byte and resets the input counter.
  f.port->read_failures_left = 4;
  f.port->QueueInput({0x42});
  uint8_t buffer[1];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(channel->Input(buffer, 1), 0);
  EXPECT_EQ(channel->Input(buffer, 1), 1) << "the retry after the reconnect reads the byte";
  EXPECT_EQ(f.port->opens, 2);
  EXPECT_EQ(f.backoff.input.failures, 0);
}

TEST(IOComm, SetTimeoutsAppliesAtOnceWhenOpen) {
  ChannelFixture f;
  auto closed = f.NewChannel();
  // On a closed channel the values are only stored. The second argument fills the first, second
  // and fourth fields, and the first argument fills the third and fifth.
  EXPECT_EQ(closed->SetTimeouts(5000, 10), 1);
  EXPECT_EQ(closed->CommTimeouts, (CommTimeoutValues{10, 10, 5000, 10, 5000}));

  auto channel = f.OpenChannel();
  EXPECT_EQ(channel->SetTimeouts(100, 10), 1);
  EXPECT_EQ(f.port->timeouts.back(), (CommTimeoutValues{10, 10, 100, 10, 100}));
  // If the port rejects the new timeouts, SetTimeouts returns 0.
  f.port->timeouts_error = EIO;
  EXPECT_EQ(channel->SetTimeouts(200, 20), 0);
}

TEST(IOComm, ReconnectInsideOutputReentersTheLock) {
  // The lock is re-entrant for the owning thread: a reconnect inside Output
  // (Close and Open) takes it again without waiting.
  ChannelFixture f;
  auto channel = f.OpenChannel();
  f.port->write_failures_left = 4;
  // Presetting the shared counter to 3 makes the first failed write the fourth, so this single
  // call closes and reopens the port.
  f.backoff.output.failures = 3;
  const uint8_t data[] = {7};
  EXPECT_EQ(channel->Output(data, 1), 0);
  EXPECT_EQ(f.port->opens, 2);
}

}  // namespace
}  // namespace velloquin
