// A reply that crosses the network in pieces: the gaps between them are
// longer than the cycle's 20 ms interval time-out, and the read must still
// take the whole reply.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/rfc2217_realtime_fixture.h"

namespace velloquin::rfc2217_realtime_test {
namespace {

TEST_F(Rfc2217Realtime, AReplyInPiecesWithNetworkGapsIsReadWhole) {
  const Bytes pieces[] = {{'M', 'a', 'i'}, {'n', '.', 's'}, {'y', '\r', '\n'}};
  LoopbackListener server([&pieces](TcpConnection& connection, const std::atomic<bool>& stop) {
    if (!AnswerComPort(connection, wire::kDo, stop)) return;
    // Well after the open's settings, so that the read below sees the gaps.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const Bytes& piece : pieces) {
      SendAll(connection, piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    while (!stop && ReadFor(connection, 0, nullptr)) {
    }
  });
  auto device = OpenOk(server.Rfc2217Name());
  ASSERT_NE(device, nullptr);
  // As the cycle reads the info reply: 2 s in all, 20 ms between bytes.
  device->SetTimeouts({20, 20, 2000, 20, 2000});
  uint8_t buffer[9] = {};
  const int64_t start = Now();
  IoResult r = device->Read(buffer, sizeof buffer);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(std::string(buffer, buffer + r.count), "Main.sy\r\n");
  EXPECT_LT(Now() - start, 1000);

  // A line that goes quiet still ends the read soon after its last byte.
  uint8_t more[4];
  const int64_t quiet = Now();
  r = device->Read(more, sizeof more);
  EXPECT_EQ(r.count, 0u);
  EXPECT_GE(Now() - quiet, 2000 - 50) << "nothing came: the total time-out ends it";
}

}  // namespace
}  // namespace velloquin::rfc2217_realtime_test
