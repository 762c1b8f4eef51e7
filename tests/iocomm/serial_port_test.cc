/*
 * Checks the serial side of a channel against the fixture's fake port. SetHandshake rewrites the
 * flow-control flags of the stored DCB for modes 0 to 2, and Open applies a normalised copy of
 * that DCB. ClearDtr and ClearRts drive the control lines. GetLineStatus and IsReady read the
 * modem lines and comm status. Failed line reads count toward the ready pair of the shared
 * back-off, which reconnects from the fourth failure, reopening a vanished device by the name it
 * was opened under.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "iocomm/io_comm.h"
#include "support/channel_fixture.h"
#include "support/device_examples.h"

namespace velloquin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::ChannelFixture;
using testing_support::LineEvent;

// Every flag the flow-control rules touch, set.
constexpr uint32_t kAllFlowBits = kDcbOutxCtsFlow | kDcbOutxDsrFlow | kDcbDtrControlMask |
                                  kDcbDsrSensitivity | kDcbTxContinueOnXoff | kDcbOutX | kDcbInX |
                                  kDcbRtsControlMask;

struct HandshakeCase {
  int mode;
  uint32_t start_flags;
  uint32_t expected_flags;  // the flow bits after SetHandshake
  uint16_t xon_lim, xoff_lim;
  uint8_t xon_char, xoff_char;
};

// Mode 0 clears every flow bit except a DSR sensitivity that was already set. Mode 1 turns on
// XON/XOFF both ways, with limits 256 and 100 and characters 17 and 19; it clears CTS, DTR and RTS
// and keeps the DSR flow and sensitivity bits as they were. Mode 2 turns on CTS and DSR flow,
// enables DTR, sets RTS handshake, clears XON/XOFF and keeps sensitivity.
TEST(SerialPort, SetHandshakeLeavesTheDcbOfEachMode) {
  const HandshakeCase cases[] = {
      // Mode 0: everything off.
      {0, kAllFlowBits, kDcbDsrSensitivity, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0},
      // Mode 1: XON/XOFF both ways, DSR flow and sensitivity left as they were.
      {1, kAllFlowBits, kDcbOutxDsrFlow | kDcbDsrSensitivity | kDcbTxContinueOnXoff | kDcbOutX |
                            kDcbInX, 256, 100, 17, 19},
      {1, 0, kDcbTxContinueOnXoff | kDcbOutX | kDcbInX, 256, 100, 17, 19},
      // Mode 2: CTS and DSR flow, DTR enabled, RTS handshake.
      {2, 0, kDcbOutxCtsFlow | kDcbOutxDsrFlow | kDcbDtrControlEnable | kDcbRtsControlHandshake,
       0, 0, 0, 0},
      {2, kAllFlowBits, kDcbOutxCtsFlow | kDcbOutxDsrFlow | kDcbDtrControlEnable |
                            kDcbDsrSensitivity | kDcbRtsControlHandshake, 0, 0, 0, 0},
  };
  ChannelFixture f;
  for (const auto& c : cases) {
    auto channel = f.NewChannel();
    channel->CommConfig.dcb.flags = c.start_flags;
    // Presetting xon_lim to 7 shows that every mode overwrites the limit, with either 256 or 0.
    channel->CommConfig.dcb.xon_lim = 7;
    EXPECT_EQ(channel->SetHandshake(c.mode), 1);
    const Dcb& dcb = channel->CommConfig.dcb;
    EXPECT_EQ(dcb.flags & kAllFlowBits, c.expected_flags)
        << "mode " << c.mode << " from " << std::hex << c.start_flags;
    EXPECT_TRUE(dcb.Has(kDcbBinary));
    EXPECT_EQ(dcb.length, kDcbSize);
    EXPECT_EQ(dcb.xon_lim, c.xon_lim);
    EXPECT_EQ(dcb.xoff_lim, c.xoff_lim);
    EXPECT_EQ(dcb.xon_char, c.xon_char);
    EXPECT_EQ(dcb.xoff_char, c.xoff_char);
    EXPECT_EQ(channel->Handshake, c.mode);
  }
}

TEST(SerialPort, OpenNormalisationClearsWhatSetHandshakeKept) {
  ChannelFixture f;
  auto channel = f.NewChannel();
  channel->PortName = "\\\\.\\COM1";
  channel->LoadSettings(nullptr);
  channel->CommConfig.dcb.flags |= kDcbOutxDsrFlow | kDcbDsrSensitivity;
  channel->SetHandshake(1);
  EXPECT_TRUE(channel->CommConfig.dcb.Has(kDcbOutxDsrFlow));
  ASSERT_NE(channel->Open(), 0);
  // The first configuration the port received is the one Open applied. It has DSR flow and
  // sensitivity cleared, even though SetHandshake left them set in CommConfig.
  const Dcb& applied = f.port->configs.front().dcb;
  EXPECT_FALSE(applied.Has(kDcbOutxDsrFlow));
  EXPECT_FALSE(applied.Has(kDcbDsrSensitivity));
  EXPECT_TRUE(applied.Has(kDcbOutX | kDcbInX));
}

TEST(SerialPort, UnknownHandshakeModeStillNormalisesAndApplies) {
  ChannelFixture f;
  auto channel = f.OpenChannel();
  size_t applied = f.port->configs.size();
  channel->CommConfig.dcb.flags |= kDcbOutxDsrFlow;
  // Mode 3 returns 0, but it still clears DSR flow and applies one more configuration to the open
  // port.
  EXPECT_EQ(channel->SetHandshake(3), 0);
  EXPECT_FALSE(channel->CommConfig.dcb.Has(kDcbOutxDsrFlow));
  EXPECT_EQ(f.port->configs.size(), applied + 1);
}

TEST(SerialPort, ControlLinesFollowTheClearArgument) {
  ChannelFixture f;
  auto channel = f.OpenChannel();
  f.port->line_events.clear();
  // An argument of 1 drops the line and 0 raises it, and each call records one event in order, so
  // both lines end up raised.
  EXPECT_EQ(channel->ClearDtr(1), 1);
  EXPECT_EQ(channel->ClearDtr(0), 1);
  EXPECT_EQ(channel->ClearRts(1), 1);
  EXPECT_EQ(channel->ClearRts(0), 1);
  std::vector<LineFunction> functions;
  for (const LineEvent& e : f.port->line_events) functions.push_back(e.function);
  EXPECT_THAT(functions, ElementsAre(LineFunction::kClearDtr, LineFunction::kSetDtr,
                                     LineFunction::kClearRts, LineFunction::kSetRts));
  EXPECT_TRUE(f.port->dtr);
  EXPECT_TRUE(f.port->rts);

  auto closed = f.NewChannel();
  // A closed channel returns 0, and so does a failing line function on an open port.
  EXPECT_EQ(closed->ClearDtr(0), 0);
  f.port->escape_error = EIO;
  EXPECT_EQ(channel->ClearRts(1), 0);
}

struct LineCase {
  uint32_t modem;
  int modem_error;
  uint32_t lines;
};

TEST(SerialPort, LineStatusFromTheModemLines) {
  // DSR alone reports connected plus DSR, while RLSD and ring report nothing. A failed modem read
  // reports 0.
  const LineCase cases[] = {
      {0, 0, 0},
      {kModemDsrOn, 0, LineConnected | LineDsr},
      {kModemCtsOn, 0, 0x20001},
      {kModemCtsOn | kModemDsrOn, 0, LineConnected | LineDsr | LineCts},
      {kModemRlsdOn | kModemRingOn, 0, 0},
      {kModemDsrOn, EIO, 0},  // unreadable lines count as all off
  };
  ChannelFixture f;
  auto channel = f.OpenChannel();
  for (const auto& c : cases) {
    f.port->modem_status = c.modem;
    f.port->modem_error = c.modem_error;
    EXPECT_EQ(channel->GetLineStatus(), c.lines) << std::hex << c.modem;
  }
  EXPECT_EQ(f.NewChannel()->GetLineStatus(), 0u) << "a closed channel has no lines";
}

TEST(SerialPort, ReadinessByHandshake) {
  ChannelFixture f;
  auto channel = f.OpenChannel();
  EXPECT_EQ(channel->IsReady(), 1) << "no handshake: always ready";

  // In mode 2, CTS alone is not enough to be ready, but DSR is.
  channel->SetHandshake(2);
  f.port->modem_status = kModemCtsOn;
  EXPECT_EQ(channel->IsReady(), 0);
  f.port->modem_status = kModemDsrOn;
  EXPECT_EQ(channel->IsReady(), 1);

  channel->SetHandshake(1);
  // In mode 1 the channel is not ready while the hold state shows a received or a sent XOFF, or
  // when the status cannot be read. Output refuses in those cases without writing.
  f.port->status.hold = kHoldXoffHold;
  const uint8_t data[] = {1, 2};
  EXPECT_EQ(channel->Output(data, 2), 0) << "held by a received XOFF";
  f.port->status.hold = kHoldXoffSent;
  EXPECT_EQ(channel->IsReady(), 0);
  f.port->status.hold = 0;
  EXPECT_EQ(channel->IsReady(), 1);
  f.port->status_error = EIO;
  EXPECT_EQ(channel->IsReady(), 0);
  EXPECT_THAT(f.port->writes, IsEmpty());
}

TEST(SerialPort, UnreadableModemLinesReconnectThroughTheReadyPair) {
  ChannelFixture f;
  auto channel = f.OpenChannel();
  channel->SetHandshake(2);
  f.port->modem_error = EIO;
  // Modem-read failures in mode 2 count on the ready pair. The fourth failure reconnects and
  // raises that pair's delay from 200 to 1200, while the output pair stays untouched.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(channel->IsReady(), 0);
  EXPECT_EQ(f.port->opens, 1);
  EXPECT_EQ(channel->IsReady(), 0);
  EXPECT_EQ(f.port->opens, 2) << "the fourth failure reconnects";
  EXPECT_EQ(f.backoff.ready.retry_delay_ms, 1200);
  EXPECT_EQ(f.backoff.output.failures, 0) << "the pairs are separate";
}

}  // namespace
}  // namespace velloquin

namespace velloquin {
namespace {

// A USB adapter bumped out and back: the old descriptor only fails; the name
// now leads to a new device.
TEST(SerialPort, AVanishedDeviceIsReopenedByItsNameThroughTheBackoff) {
  // For each example error, the first three failed reads return 0 and do not reconnect. The fourth
  // waits 200 ms, closes the old descriptor, opens the same name again and resets the ready
  // counter.
  for (int gone_error : testing_support::ExampleGoneSerialErrors()) {
    ChannelFixture f;
    auto channel = f.OpenChannel();
    ASSERT_TRUE(channel->IsOpen());
    f.port->modem_status = kModemDsrOn;
    EXPECT_EQ(channel->GetLineStatus(), LineConnected | LineDsr);

    f.port->modem_error = gone_error;  // the adapter is gone
    const int closes_before = f.port->closes;
    for (int look = 0; look < 3; ++look) EXPECT_EQ(channel->GetLineStatus(), 0u) << gone_error;
    auto back = std::make_shared<testing_support::FakePort>(&f.clock);
    back->modem_status = kModemDsrOn | kModemCtsOn;
    // Registering the new fake under the last name the opener saw makes the reconnect reach it
    // instead of the dead one.
    f.opener.Add(f.opener.opened_names.back(), back);  // and back, under the same name

    const int64_t before = f.clock.NowMs();
    EXPECT_EQ(channel->GetLineStatus(), LineConnected | LineDsr | LineCts) << gone_error;
    EXPECT_EQ(f.clock.NowMs() - before, 200) << "the back-off's first delay";
    EXPECT_EQ(f.port->closes, closes_before + 1) << "the dead descriptor is closed";
    EXPECT_EQ(back->opens, 1) << gone_error;
    EXPECT_EQ(f.backoff.ready.failures, 0);
    // Across the four failed reads, the log holds one entry, and that entry names the gone error.
    EXPECT_THAT(f.log.Entries(),
                ElementsAre("IOComm::GetLineStatus() failed, GetLastError() returned: " +
                            std::to_string(gone_error)));
  }
}

TEST(SerialPort, ALineReadThatFailsForAnotherReasonKeepsTheDevice) {
  ChannelFixture f;
  auto channel = f.OpenChannel();
  // ENOTTY is not among the gone errors, so six failed reads close nothing and log nothing.
  f.port->modem_error = ENOTTY;  // a device without modem lines
  const int closes_before = f.port->closes;
  for (int look = 0; look < 6; ++look) EXPECT_EQ(channel->GetLineStatus(), 0u);
  EXPECT_EQ(f.port->closes, closes_before);
  EXPECT_TRUE(f.log.Entries().empty());
}

TEST(SerialPort, AVanishedDeviceThatStaysAwayLeavesTheChannelClosedForTheRowsRetries) {
  ChannelFixture f;
  auto channel = f.OpenChannel();
  f.port->modem_error = EIO;
  f.port->open_error = ENOENT;  // the name leads nowhere for now
  // The fourth failure closes the descriptor, but the reopen fails with ENOENT, so the channel is
  // left closed. Later reads return 0 without back-off until an explicit Open succeeds.
  for (int look = 0; look < 4; ++look) EXPECT_EQ(channel->GetLineStatus(), 0u);
  EXPECT_FALSE(channel->IsOpen());
  EXPECT_EQ(channel->GetLineStatus(), 0u) << "no back-off on a closed channel";
  f.port->open_error = 0;
  f.port->modem_error = 0;
  f.port->modem_status = kModemDsrOn;
  EXPECT_NE(channel->Open(), 0) << "the row's next open finds it again";
  EXPECT_EQ(channel->GetLineStatus(), LineConnected | LineDsr);
}

}  // namespace
}  // namespace velloquin
