// The network serial port against servers on 127.0.0.1 with the faults of
// real ones: missing and malformed replies, a refused speed, a lost
// connection, a stalled server, and hostile streams. Every call must still
// end by its time-out. Real sockets through the network seam, real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_usage.h"
#include "platform/rfc2217_realtime_fixture.h"

namespace velloquin::rfc2217_realtime_test {
namespace {

// ---- Servers with the faults of real ones ----

TEST_F(Rfc2217Realtime, MissingAndMalformedRepliesCostOneShortWait) {
  Quirks quirks;
  quirks.answer_control = false;
  quirks.answer_purge = false;
  quirks.baud_reply_bytes = 8;
  ComPortTestServer server(quirks);
  const int64_t open_start = Now();
  auto device = OpenOk(server.Name());
  ASSERT_NE(device, nullptr);
  EXPECT_LE(Now() - open_start, 500);  // one reply wait for the purge, not more
  // Line changes never wait for their replies.
  int64_t start = Now();
  EXPECT_EQ(device->EscapeFunction(LineFunction::kSetDtr), 0);
  EXPECT_EQ(device->EscapeFunction(LineFunction::kClearDtr), 0);
  EXPECT_LE(Now() - start, 80);
  // A setting's reply that never comes is waited for once ...
  start = Now();
  EXPECT_EQ(device->SetConfig(ConfigFor(9600, kOneStopBit, kDcbBinary | kDcbOutX)), 0);
  EXPECT_GE(Now() - start, 90);
  start = Now();
  EXPECT_EQ(device->SetConfig(ConfigFor(115200, kOneStopBit)), 0);  // 8-byte speed reply taken
  EXPECT_LE(Now() - start, 80);  // ... but only once
  EXPECT_TRUE(server.WaitForCommands(11, 1000));
}

TEST_F(Rfc2217Realtime, SpeedTheServerDoesNotTakeIsRefused) {
  Quirks quirks;
  quirks.forced_baud = 9600;
  ComPortTestServer server(quirks);
  auto device = OpenOk(server.Name());
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->SetConfig(ConfigFor(115200, kOneStopBit)), EINVAL);
  EXPECT_EQ(device->SetConfig(ConfigFor(9600, kOneStopBit)), 0);
}

TEST_F(Rfc2217Realtime, LostConnectionFailsAfterTheDataThatCameBeforeIt) {
  ComPortTestServer server;
  auto device = OpenOk(server.Name());
  ASSERT_NE(device, nullptr);
  device->SetTimeouts({0, 0, 300, 0, 300});
  server.SendData({'O', 'K'});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.Hangup();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  uint8_t buffer[8];
  IoResult r = device->Read(buffer, sizeof(buffer));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, 2u);
  r = device->Read(buffer, sizeof(buffer));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ECONNRESET);
  EXPECT_FALSE(device->Write(buffer, 1).ok);
  uint32_t status = 0;
  EXPECT_EQ(device->GetModemStatus(&status), ECONNRESET);
  EXPECT_EQ(device->Close(), 0);
  auto again = OpenOk(server.Name());  // the server takes the next connection
}

TEST_F(Rfc2217Realtime, StalledServerEndsWritesAtTheirDeadline) {
  Quirks quirks;
  quirks.stall_after_open = true;
  ComPortTestServer server(quirks);
  auto device = OpenOk(server.Name());
  ASSERT_NE(device, nullptr);
  device->SetConfig(ConfigFor(19200, kTwoStopBits));  // the server stops reading here
  Bytes block(1 << 20, 0x5A);
  device->SetTimeouts({0, 0, 0, 0, 200});
  int64_t start = Now();
  IoResult w = device->Write(block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_TRUE(w.ok);
  EXPECT_LT(w.count, block.size());
  EXPECT_LE(Now() - start, 600);
  CommStatus status;
  EXPECT_EQ(device->GetStatus(&status), 0);
  EXPECT_GT(status.out_queue, 0u) << "written " << w.count;
  // Without a write time-out the stall limit ends it, as a failure.
  device->SetTimeouts({0, 0, 0, 0, 0});
  start = Now();
  w = device->Write(block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.error, ETIMEDOUT);
  EXPECT_LE(Now() - start, 1200);
}

// Flooding, garbage, and a sub-negotiation that never ends: every call still
// ends by its time-out and nothing grows without bound.
TEST_F(Rfc2217Realtime, HostileStreamsNeverHoldACallBeyondItsTimeout) {
  struct Case {
    const char* name;
    Bytes start;   // sent once after DO COM-PORT-OPTION
    Bytes repeat;  // then sent over and over
    uint32_t expected_read;
  };
  Bytes garbage;
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<uint8_t>((i * 131) ^ (i >> 3)));
  const Case cases[] = {
      {"flood of data", {}, Bytes(8192, 0x41), 64},
      {"endless sub-negotiation", {wire::kIac, wire::kSb, wire::kOptionComPort, 107}, Bytes(8192, 0x42), 0},
      {"garbage", {}, garbage, 64},
  };
  for (const Case& c : cases) {
    LoopbackListener server([&c](TcpConnection& connection, const std::atomic<bool>& stop) {
      if (!AnswerComPort(connection, wire::kDo, stop)) return;
      // Lets the client see the DO on its own: a refusal hidden in the
      // garbage must not arrive in the same read.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      SendAll(connection, c.start);
      while (!stop && ReadFor(connection, 0, nullptr)) {
        if (connection.WaitWritable(10) == 0) {
          connection.Send(c.repeat.data(), static_cast<uint32_t>(c.repeat.size()));
        }
      }
    });
    auto device = OpenOk(server.Rfc2217Name());
    ASSERT_NE(device, nullptr) << c.name;
    device->SetTimeouts({0, 0, 200, 0, 200});
    for (int round = 0; round < 5; ++round) {
      uint8_t buffer[64];
      int64_t start = Now();
      IoResult r = device->Read(buffer, sizeof(buffer));
      EXPECT_TRUE(r.ok) << c.name;
      if (c.expected_read == 0) {
        EXPECT_EQ(r.count, 0u) << c.name;
      }
      EXPECT_LE(Now() - start, 500) << c.name;
      uint32_t lines = 0;
      start = Now();
      device->GetModemStatus(&lines);
      CommStatus status;
      device->GetStatus(&status);
      EXPECT_LE(Now() - start, 200) << c.name;
      EXPECT_LE(status.in_queue, wire::kMaxClientInput) << c.name;
    }
    EXPECT_EQ(device->EscapeFunction(LineFunction::kSetDtr), 0) << c.name;
  }
}

// A server that opens a sub-negotiation and never ends it, sending as fast as
// the connection takes it: the client drops the flood at a small cost in CPU
// time of its own (measured in the calling thread's CPU time, so a loaded
// machine does not change it), whatever the server spends sending it.
TEST_F(Rfc2217Realtime, EndlessSubnegotiationCostsLittleCpu) {
  std::atomic<int64_t> sent{0};
  LoopbackListener server([&sent](TcpConnection& connection, const std::atomic<bool>& stop) {
    if (!AnswerComPort(connection, wire::kDo, stop)) return;
    SendAll(connection, {wire::kIac, wire::kSb, wire::kOptionComPort, 107});
    const Bytes flood(65536, 0x42);
    while (!stop && ReadFor(connection, 0, nullptr)) {
      if (connection.WaitWritable(10) != 0) continue;
      IoResult r = connection.Send(flood.data(), static_cast<uint32_t>(flood.size()));
      if (r.ok) sent += r.count;
    }
  });
  auto device = OpenOk(server.Rfc2217Name());
  ASSERT_NE(device, nullptr);
  device->SetTimeouts({0, 0, 200, 0, 200});
  const double cpu_before = ThreadCpuMs();
  const int64_t start = Now();
  while (Now() - start < 2000) {
    uint8_t buffer[64];
    IoResult r = device->Read(buffer, sizeof(buffer));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.count, 0u);
    uint32_t lines = 0;
    EXPECT_EQ(device->GetModemStatus(&lines), 0);
  }
  const double cpu_ms = ThreadCpuMs() - cpu_before;
  const int64_t wall_ms = Now() - start;
  std::printf("endless sub-negotiation: %.1f ms CPU in %lld ms, %lld bytes sent by the server\n",
              cpu_ms, static_cast<long long>(wall_ms), static_cast<long long>(sent.load()));
  EXPECT_GT(sent.load(), 1 << 20) << "the server did not flood";
  EXPECT_LT(cpu_ms, 0.05 * static_cast<double>(wall_ms));
}

}  // namespace
}  // namespace velloquin::rfc2217_realtime_test
