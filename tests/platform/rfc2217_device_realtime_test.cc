// The network serial port against servers on 127.0.0.1 that this test runs
// on a thread of its own: opening (servers that do not take the option, and
// exclusive opening), a working server (settings, lines, data both ways), and
// the read time-outs. Real sockets through the network seam, real time,
// short time-outs. The faults of real servers are in
// rfc2217_device_faults_realtime_test.cc.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/rfc2217_realtime_fixture.h"

namespace velloquin::rfc2217_realtime_test {
namespace {

// ---- Servers that do not take the option ----

TEST_F(Rfc2217Realtime, OpenFailsWithinItsTimeWhenTheServerDoesNotTakeTheOption) {
  // Each case pairs a server behaviour with the errno Open must report and a window for how long
  // the failure may take. min_ms checks that the silent and garbage servers get at least 200 ms of
  // negotiation wait before Open gives up, and max_ms checks that every case still ends.
  struct Case {
    const char* name;
    LoopbackListener::Serve serve;
    int error;
    int64_t min_ms, max_ms;
  };
  const Case cases[] = {
      {"silent", [](TcpConnection& c, const std::atomic<bool>& stop) { while (!stop && ReadFor(c, 10, nullptr)) {} },
       EPROTO, 200, 1500},
      {"refuses", [](TcpConnection& c, const std::atomic<bool>& stop) {
         // Answers the client's request with DONT, an explicit refusal, so Open can fail at once
         // with EPROTONOSUPPORT instead of waiting out its time-out.
         AnswerComPort(c, wire::kDont, stop);
         while (!stop && ReadFor(c, 10, nullptr)) {}
       }, EPROTONOSUPPORT, 0, 150},
      {"closes at once", [](TcpConnection&, const std::atomic<bool>&) {}, ECONNRESET, 0, 150},
      {"talks garbage", [](TcpConnection& c, const std::atomic<bool>& stop) {
         Bytes junk;
         // A fixed generated pattern, sent again after each read. Open must still give up with
         // EPROTO within its window and not hang on the stream.
         for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<uint8_t>(i * 37 + 11));
         while (!stop && ReadFor(c, 1, nullptr)) SendAll(c, junk);
       }, EPROTO, 200, 1500},
  };
  for (const Case& c : cases) {
    // A fresh listener for each case, so no connection state is shared between cases.
    LoopbackListener server(c.serve);
    int error = 0;
    const int64_t start = Now();
    EXPECT_EQ(Open(server.Rfc2217Name(), &error), nullptr) << c.name;
    const int64_t took = Now() - start;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_GE(took, c.min_ms) << c.name;
    EXPECT_LE(took, c.max_ms) << c.name;
  }
}

TEST_F(Rfc2217Realtime, OpenFailsWhenNobodyListensAndIsExclusivePerAddress) {
  std::string name;
  {
    ComPortTestServer server;
    name = server.Name();
    // While this open holds the address, a second Open of the same name fails with EBUSY.
    auto first = OpenOk(name);
    int error = 0;
    EXPECT_EQ(Open(name, &error), nullptr);
    EXPECT_EQ(error, EBUSY);
    EXPECT_EQ(first->Close(), 0);
    // Close reports EBADF when called again on a device that is already closed.
    EXPECT_EQ(first->Close(), EBADF);
    auto second = OpenOk(name);  // free again once closed
  }
  // The server went out of scope with the block, so nothing listens on the name and the connect is
  // refused.
  int error = 0;
  EXPECT_EQ(Open(name, &error), nullptr);
  EXPECT_EQ(error, ECONNREFUSED);
}

// ---- A working server ----

TEST_F(Rfc2217Realtime, SendsOnlyChangedSettingsAndDrivesLines) {
  ComPortTestServer server;
  auto device = OpenOk(server.Name());
  ASSERT_NE(device, nullptr);
  // The opening: lines and errors reported, buffers purged, lines polled.
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"11:33", "10:1E", "12:03", "7:"}));
  // Later slices of the command log start at this count, so the checks below skip the opening
  // however long it is.
  const size_t opened = server.Commands().size();
  EXPECT_EQ(device->SetConfig(ConfigFor(19200, kTwoStopBits)), 0);
  // The same settings a second time send nothing; the expected list below has no repeat of them.
  EXPECT_EQ(device->SetConfig(ConfigFor(19200, kTwoStopBits)), 0);  // nothing new
  // Only the speed, the stop size and DTR differ from the previous settings, so only "1:0001C200",
  // "4:01" and "5:08" follow.
  EXPECT_EQ(device->SetConfig(ConfigFor(115200, kOneStopBit, kDcbBinary | kDcbDtrControlEnable)), 0);
  EXPECT_EQ(device->EscapeFunction(LineFunction::kSetRts), 0);
  // The RTS change goes out as "5:0B" and the DTR change as "5:09". The repeats on the next lines
  // add nothing, so exactly 12 commands follow the opening: 7 + 3 + 2.
  EXPECT_EQ(device->EscapeFunction(LineFunction::kClearDtr), 0);
  // A line already at its level is left alone, as a serial driver does.
  EXPECT_EQ(device->EscapeFunction(LineFunction::kClearDtr), 0);
  EXPECT_EQ(device->EscapeFunction(LineFunction::kSetRts), 0);
  CommConfigRecord applied;
  EXPECT_EQ(device->GetConfig(&applied), 0);
  EXPECT_EQ(applied.dcb.baud_rate, 115200u);
  // Line changes are not waited for: let the last one arrive.
  EXPECT_TRUE(server.WaitForCommands(opened + 12, 1000));
  const std::vector<std::string> all = server.Commands();
  // The cast turns the count into the iterator's difference type, so the slice starts right after
  // the opening commands.
  const std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(opened), all.end());
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "1:00004B00", "2:08", "3:01", "4:02", "5:01", "5:09", "5:0C",  // 19200 8N2, no flow, DTR and RTS off
                      "1:0001C200", "4:01", "5:08",                              // 115200, 1 stop, DTR on
                      "5:0B", "5:09"}));
  EXPECT_EQ(device->Close(), 0);
  // Close sends two more commands; wait for both before looking at the tail of the log.
  EXPECT_TRUE(server.WaitForCommands(all.size() + 2, 1000));
  const std::vector<std::string> closing = server.Commands();
  EXPECT_EQ(std::vector<std::string>(closing.end() - 2, closing.end()),
            (std::vector<std::string>{"5:09", "5:0C"}))
      << "closing drops DTR and RTS";
}

TEST_F(Rfc2217Realtime, CarriesEveryByteBothWaysAndReportsModemLines) {
  ComPortTestServer server;
  auto device = OpenOk(server.Name());
  ASSERT_NE(device, nullptr);
  // The same layout as the read time-out cases below: 500 ms total for reads and for writes.
  CommTimeoutValues timeouts{0, 0, 500, 0, 500};
  device->SetTimeouts(timeouts);
  Bytes all;
  // i wraps in the cast, so every byte value appears at least twice, 0xFF included, which must be
  // doubled on the wire and undoubled at the other end.
  for (int i = 0; i < 600; ++i) all.push_back(static_cast<uint8_t>(i));  // every value, 0xFF too
  IoResult w = device->Write(all.data(), static_cast<uint32_t>(all.size()));
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.count, all.size());
  server.SendData(all);
  Bytes got(all.size());
  IoResult r = device->Read(got.data(), static_cast<uint32_t>(got.size()));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, all.size());
  EXPECT_EQ(got, all);
  // The server's copy of the data arrives asynchronously; poll for up to a second.
  const int64_t until = Now() + 1000;
  while (server.Data().size() < all.size() && Now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server.Data(), all);

  struct Step {
    uint8_t state;
    uint32_t expected;
  };
  // The last step has only delta bits and no level bits, so the expected status is 0: deltas are
  // not reported as lines.
  const Step steps[] = {
      {wire::kModemDsr | wire::kModemDeltaDsr, kModemDsrOn},
      {wire::kModemDsr | wire::kModemCts | wire::kModemDeltaCts, kModemDsrOn | kModemCtsOn},
      {wire::kModemDeltaDsr | wire::kModemDeltaCts, 0},
  };
  for (const Step& s : steps) {
    server.SendModemState(s.state);
    // A value no step expects, so a call that left status unwritten could not pass the check.
    uint32_t status = 0xDEAD;
    const int64_t deadline = Now() + 1000;
    // Modem notices arrive asynchronously; poll until the expected value shows up or a second
    // passes.
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_EQ(device->GetModemStatus(&status), 0);
    } while (status != s.expected && Now() < deadline);
    EXPECT_EQ(status, s.expected) << int(s.state);
  }
}

// ---- Read time-outs ----

TEST_F(Rfc2217Realtime, ReadKeepsTheTimeoutMeaning) {
  struct Case {
    const char* name;
    CommTimeoutValues timeouts;
    uint32_t size;
    int first_after_ms;  // the server sends 3 bytes after this, then 3 more 300 ms later
    uint32_t expected;
    int64_t min_ms, max_ms;
  };
  // Worked examples. "Total grows with size": 20 ms × 10 bytes + 50 ms = 250 ms. "Interval ends
  // it": 3 bytes at about 50 ms, then 50 ms of quiet, so about 100 ms. "Whole size": the second 3
  // bytes come 300 ms after the first, hence the 290 ms minimum.
  const Case cases[] = {
      {"total time-out, nothing comes", {0, 0, 150, 0, 0}, 10, -1, 0, 150, 400},
      {"total grows with size", {0, 20, 50, 0, 0}, 10, -1, 0, 250, 500},
      {"interval ends it after a pause", {50, 0, 2000, 0, 0}, 10, 50, 3, 90, 300},
      {"at once, with what is there", {kMaxDword, 0, 0, 0, 0}, 10, -1, 0, 0, 50},
      {"first byte ends it", {kMaxDword, kMaxDword, 1000, 0, 0}, 10, 50, 3, 40, 300},
      {"whole size before the deadline", {0, 0, 1000, 0, 0}, 6, 0, 6, 290, 800},
  };
  for (const Case& c : cases) {
    ComPortTestServer server;
    auto device = OpenOk(server.Name());
    ASSERT_NE(device, nullptr) << c.name;
    device->SetTimeouts(c.timeouts);
    // Started only when first_after_ms is not negative; -1 means the server sends nothing during
    // the read.
    std::thread feeder;
    if (c.first_after_ms >= 0) {
      feeder = std::thread([&server, &c] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.first_after_ms));
        server.SendData({1, 2, 3});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        server.SendData({4, 5, 6});
      });
    }
    Bytes buffer(c.size);
    const int64_t start = Now();
    IoResult r = device->Read(buffer.data(), c.size);
    const int64_t took = Now() - start;
    // Joined before the checks, so the thread does not outlive server and c.
    if (feeder.joinable()) feeder.join();
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.count, c.expected) << c.name;
    EXPECT_GE(took, c.min_ms) << c.name;
    EXPECT_LE(took, c.max_ms) << c.name;
  }
}

}  // namespace
}  // namespace velloquin::rfc2217_realtime_test
