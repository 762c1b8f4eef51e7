// The server side of one RFC 2217 connection over a simulated port, in
// virtual time and byte for byte: data in its order with the commands, 0xFF
// in both directions, XOFF hold, purge, and the bounds on what it takes in.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bootloader/commands.h"
#include "sim/rfc2217_session_fixture.h"
#include "sim/wire_frame.h"

namespace velloquin::sim::rfc2217_session_test {
namespace {

// The printer's download: baud shift at 19200 8N2, then the stream at 115200
// 8N2. Every byte value goes through, 0xFF doubled on the wire.
TEST_F(ServerSession, DataReachesThePrinterWithIacUndoubled) {
  Open("sim:shift_ms=0");
  Agree();
  ShiftIntoDownload();
  Bytes image;
  for (int i = 0; i < 2048; ++i) image.push_back(static_cast<uint8_t>(i * 7));
  Bytes wire_image = Data(image);
  ASSERT_EQ(wire_image.size(), image.size() + 8) << "eight 0xFF bytes doubled";
  // The speed change and the stream arrive in one slice, split mid-escape.
  const Bytes speed = Command(wire::kSetBaudRate, wire::BaudRateValue(115200));
  Bytes slice = speed + wire_image;
  // Inside the first doubled 0xFF.
  const size_t split =
      speed.size() +
      static_cast<size_t>(std::find(image.begin(), image.end(), wire::kIac) - image.begin()) + 1;
  ASSERT_EQ(slice[split - 1], wire::kIac);
  ASSERT_EQ(slice[split], wire::kIac);
  session_->Receive(slice.data(), split);
  session_->Receive(slice.data() + split, slice.size() - split);
  Run(300);
  ASSERT_EQ(port_->Close(), 0);
  EXPECT_EQ(bench_->Printer(1).received_image, image);
}

TEST_F(ServerSession, PortBytesGoToTheClientWithIacDoubled) {
  // A seed whose unlock challenge holds 0xFF, found with a direct station.
  Bytes challenge;
  std::string spec;
  for (int seed = 1; seed < 2000 && challenge.empty(); ++seed) {
    testing::SimStation station("sim:seed=" + std::to_string(seed));
    station.Reopen(kBootLoaderFrame);
    station.ReadTimeouts(200, 0, 0);
    station.Send(UnlockFiller);
    station.Send(UnlockRequest);
    station.Wait(50);
    Bytes got = station.Receive(4);
    if (std::find(got.begin(), got.end(), wire::kIac) != got.end()) {
      challenge = got;
      spec = "sim:seed=" + std::to_string(seed);
    }
  }
  ASSERT_FALSE(challenge.empty());
  Open(spec);
  Agree();
  Exchange(Command(wire::kSetBaudRate, wire::BaudRateValue(115200)) + Data(UnlockFiller) +
           Data(UnlockRequest));
  EXPECT_EQ(Run(50), Data(challenge));
}

// A change of speed waits for the bytes before it to leave at the old speed;
// a line change only for them to reach the port.
TEST_F(ServerSession, CommandsKeepTheirPlaceAmongTheData) {
  options_.settings_drain_limit_ms = 1000;
  Open("sim:");
  Agree();
  // 100 bytes at 9600 8N1 take 104.2 ms on the wire.
  Bytes out = Exchange(Data(Bytes(100, 0x55)) + Command(wire::kSetControl, {wire::kControlDtrOff}) +
                       Command(wire::kSetBaudRate, wire::BaudRateValue(19200)));
  EXPECT_EQ(out, Reply(wire::kSetControl, {wire::kControlDtrOff}));
  EXPECT_FALSE(bench_->LineLevels().back().on);
  EXPECT_EQ(PortDcb().baud_rate, 9600u);
  EXPECT_TRUE(session_->HasWorkForPort());
  out = Run(104);
  EXPECT_EQ(out, Bytes{}) << "still on the wire";
  out = Run(2);
  EXPECT_EQ(out, Reply(wire::kSetBaudRate, wire::BaudRateValue(19200)));
  EXPECT_EQ(PortDcb().baud_rate, 19200u);
  EXPECT_FALSE(session_->HasWorkForPort());

  // A port that does not drain in time gets the change anyway.
  options_.settings_drain_limit_ms = 20;
  Open("sim:");
  Agree();
  Exchange(Data(Bytes(100, 0x55)) + Command(wire::kSetBaudRate, wire::BaudRateValue(19200)));
  EXPECT_EQ(Run(19), Bytes{});
  EXPECT_EQ(Run(2), Reply(wire::kSetBaudRate, wire::BaudRateValue(19200)));
  EXPECT_GT(Queued(), 0u);
}

// The owner reads from the client only while the session wants input, and
// serves it after each read; this does the same with 256-byte reads from
// `data` until the session wants no more.
size_t FeedWhileWanted(ComPortSession& session, const Bytes& data, size_t fed) {
  session.Service();
  while (session.WantsInput() && fed < data.size()) {
    const size_t n = std::min<size_t>(256, data.size() - fed);
    session.Receive(data.data() + fed, n);
    fed += n;
    session.Service();
  }
  return fed;
}

TEST_F(ServerSession, TakesInputOnlyWhileThePortHasRoom) {
  Open("sim:shift_ms=0,buffer=1024,consume=2000");
  Agree();
  ShiftIntoDownload();
  Exchange(Command(wire::kSetBaudRate, wire::BaudRateValue(115200)) +
           Command(wire::kSetControl, {wire::kControlFlowXonXoff}));
  Bytes image(12000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i % 251);
  size_t fed = FeedWhileWanted(*session_, image, 0);
  EXPECT_EQ(Queued(), kTxQueueSize);
  EXPECT_EQ(session_->buffered_for_port(), 0u) << "nothing read ahead of a full queue";
  EXPECT_FALSE(session_->WantsInput());

  bool suspended = false, resumed_after = false;
  size_t most_ahead = 0;
  for (int ms = 0; ms < 20000 && bench_->Printer(1).received_image.size() < image.size(); ++ms) {
    clock_.SleepMs(1);
    fed = FeedWhileWanted(*session_, image, fed);
    const Bytes out = Take();
    if (out == Reply(wire::kFlowControlSuspend, {})) {
      // The printer said XOFF: the port holds, the client is told, and
      // nothing more is taken in for as long as it holds.
      suspended = true;
      const size_t before = fed;
      for (int k = 0; k < 100; ++k) {
        clock_.SleepMs(1);
        fed = FeedWhileWanted(*session_, image, fed);
        ASSERT_EQ(Take(), Bytes{});
      }
      EXPECT_EQ(fed, before);
      if (fed < image.size()) {
        EXPECT_EQ(Queued(), kTxQueueSize);
      }
    } else if (out == Reply(wire::kFlowControlResume, {})) {
      resumed_after = suspended;
    } else {
      ASSERT_EQ(out, Bytes{});
    }
    most_ahead = std::max(most_ahead, fed - bench_->Printer(1).received_image.size());
  }
  EXPECT_TRUE(suspended);
  EXPECT_TRUE(resumed_after);
  EXPECT_LE(most_ahead, kTxQueueSize + 256);  // the queue and one read
  EXPECT_EQ(bench_->Printer(1).received_image, image) << "held, not lost";
}

TEST_F(ServerSession, PurgeDropsWhatHasNotReachedThePort) {
  Agree();
  Bytes out = Exchange(Data(Bytes(100, 0x41)) + Command(wire::kSetControl, {wire::kControlDtrOff}) +
                       Data(Bytes(5000, 0x42)) + Command(wire::kPurgeData, {wire::kPurgeTransmit}));
  EXPECT_EQ(out, Reply(wire::kPurgeData, {wire::kPurgeTransmit}) +
                     Reply(wire::kSetControl, {wire::kControlDtrOff}))
      << "the purge is answered at once; the line change still happens";
  EXPECT_EQ(Queued(), 0u);
  EXPECT_FALSE(session_->HasWorkForPort());
  EXPECT_EQ(Exchange(Command(wire::kPurgeData, {9})), Bytes{}) << "not a purge value";
}

TEST_F(ServerSession, MalformedInputIsBoundedAndForgotten) {
  Agree();
  // A sub-negotiation that runs on and on: nothing of it reaches the port.
  Bytes endless = {wire::kIac, wire::kSb, wire::kOptionComPort, wire::kSetBaudRate};
  endless.resize(100000, 0x41);
  EXPECT_EQ(Exchange(endless), Bytes{});
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(session_->buffered_for_port(), 0u);
  EXPECT_EQ(Exchange({wire::kIac, wire::kSe}), Bytes{});
  // Replies of a server, other options and empty ones are ignored.
  EXPECT_EQ(Exchange(Reply(wire::kSetBaudRate, wire::BaudRateValue(300)) +
                     Bytes{wire::kIac, wire::kSb, 24, 1, wire::kIac, wire::kSe, wire::kIac,
                           wire::kSb, wire::kIac, wire::kSe}),
            Bytes{});
  // The connection goes on as before.
  EXPECT_EQ(Exchange(Command(wire::kSetBaudRate, wire::BaudRateValue(0))),
            Reply(wire::kSetBaudRate, wire::BaudRateValue(9600)));
}

}  // namespace
}  // namespace velloquin::sim::rfc2217_session_test
