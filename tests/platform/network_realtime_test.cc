// The system's network behind the seam, on 127.0.0.1: what the RFC 2217
// client and the simulator's server rely on from it, whichever system runs
// it. Real sockets, real time, short waits.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/network.h"

namespace velloquin {
namespace {

int64_t Now() { return SystemClock::Instance().NowMs(); }

// A connected pair: `client` from Connect, `server` from Accept.
struct Pair {
  std::unique_ptr<TcpListener> listener;
  std::unique_ptr<TcpConnection> client, server;
};

Pair Connected(const TcpOptions& client_options = {}, const TcpOptions& accepted = {}) {
  Pair pair;
  int error = 0;
  pair.listener = SystemNetwork().Listen({kIpv4Loopback, 0}, accepted, &error);
  EXPECT_NE(pair.listener, nullptr) << "errno " << error;
  if (!pair.listener) return pair;
  pair.client =
      SystemNetwork().Connect({kIpv4Loopback, pair.listener->Port()}, client_options, 1000, &error);
  EXPECT_NE(pair.client, nullptr) << "errno " << error;
  pair.server = pair.listener->Accept(1000, &error);
  EXPECT_NE(pair.server, nullptr) << "errno " << error;
  return pair;
}

TEST(SystemNetwork, ListensOnLoopbackOnlyAndEveryWaitIsBounded) {
  int error = 0;
  EXPECT_EQ(SystemNetwork().Listen({0x0A000001, 0}, {}, &error), nullptr);
  EXPECT_EQ(error, EADDRNOTAVAIL);

  auto listener = SystemNetwork().Listen({kIpv4Loopback, 0}, {}, &error);
  ASSERT_NE(listener, nullptr) << "errno " << error;
  EXPECT_NE(listener->Port(), 0) << "port 0 picks a free one and says which";
  int64_t start = Now();
  EXPECT_EQ(listener->Accept(60, &error), nullptr);
  EXPECT_EQ(error, ETIMEDOUT);
  EXPECT_GE(Now() - start, 50);
  EXPECT_LE(Now() - start, 500);

  auto client = SystemNetwork().Connect({kIpv4Loopback, listener->Port()}, 1000, &error);
  ASSERT_NE(client, nullptr) << "errno " << error;
  auto server = listener->Accept(1000, &error);
  ASSERT_NE(server, nullptr) << "errno " << error;
  // Nothing has come: a wait to read ends with its time-out, a receive at once.
  unsigned ready = 99;
  start = Now();
  EXPECT_EQ(server->Wait(kTcpReadable | kTcpPeerClosed, 60, &ready), ETIMEDOUT);
  EXPECT_EQ(ready, 0u);
  EXPECT_GE(Now() - start, 50);
  uint8_t byte = 0;
  IoResult received = server->Receive(&byte, 1);
  EXPECT_FALSE(received.ok);
  EXPECT_EQ(received.error, EAGAIN);

  // The port is free again at once once the listener has gone.
  const uint16_t port = listener->Port();
  client.reset();
  server.reset();
  listener.reset();
  EXPECT_NE(SystemNetwork().Listen({kIpv4Loopback, port}, {}, &error), nullptr) << error;
}

TEST(SystemNetwork, WaitTellsDataFromThePeersCloseAndNeverSpinsOnIt) {
  Pair pair = Connected();
  ASSERT_NE(pair.server, nullptr);
  const uint8_t hello[] = {'h', 'i'};
  ASSERT_EQ(pair.client->Send(hello, 2).count, 2u);
  unsigned ready = 0;
  ASSERT_EQ(pair.server->Wait(kTcpReadable | kTcpPeerClosed, 1000, &ready), 0);
  EXPECT_EQ(ready, kTcpReadable);
  ASSERT_EQ(pair.server->Wait(kTcpWritable, 1000, &ready), 0);
  EXPECT_EQ(ready, kTcpWritable);

  // The client hangs up: seen without reading, and the data before it is
  // still there, then the end of the stream.
  pair.client.reset();
  ASSERT_EQ(pair.server->Wait(kTcpPeerClosed, 1000, &ready), 0);
  EXPECT_EQ(ready, kTcpPeerClosed);
  uint8_t buffer[8];
  IoResult received = pair.server->Receive(buffer, sizeof(buffer));
  EXPECT_TRUE(received.ok);
  EXPECT_EQ(received.count, 2u);
  received = pair.server->Receive(buffer, sizeof(buffer));
  EXPECT_TRUE(received.ok);
  EXPECT_EQ(received.count, 0u);
  // A wait for nothing is a pause, hang-up or not.
  const int64_t start = Now();
  EXPECT_EQ(pair.server->Wait(0, 60, &ready), ETIMEDOUT);
  EXPECT_EQ(ready, 0u);
  EXPECT_GE(Now() - start, 50);
}

TEST(SystemNetwork, UnsentBytesCountWhatThePeerHasNotTakenAndAGonePeerRaisesNoSignal) {
  TcpOptions small;
  small.send_buffer = 4096;
  TcpOptions accepted;
  accepted.receive_buffer = 4096;
  Pair pair = Connected(small, accepted);
  ASSERT_NE(pair.server, nullptr);
  // The server reads nothing: the client's sends stop once both buffers are
  // full, and what they hold is still counted as not taken.
  const std::vector<uint8_t> block(64 * 1024, 0x5A);
  size_t sent = 0;
  for (int i = 0; i < 1000; ++i) {
    IoResult result = pair.client->Send(block.data(), static_cast<uint32_t>(block.size()));
    if (!result.ok) {
      EXPECT_EQ(result.error, EAGAIN);
      break;
    }
    sent += result.count;
  }
  EXPECT_LT(sent, 1024u * 1024) << "small buffers hold the sender back";
  uint32_t unsent = 0;
  const int asked = pair.client->UnsentBytes(&unsent);
  if (asked == EOPNOTSUPP) GTEST_SKIP() << "this system cannot count unsent bytes";
  ASSERT_EQ(asked, 0);
  EXPECT_GT(unsent, 0u);
  EXPECT_LE(unsent, sent);

  // Once the server has read everything the count drops to 0.
  size_t taken = 0;
  uint8_t chunk[8192];
  const int64_t deadline = Now() + 3000;
  while (taken < sent && Now() < deadline) {
    if (pair.server->WaitReadable(50) != 0) continue;
    IoResult result = pair.server->Receive(chunk, sizeof(chunk));
    if (result.ok) taken += result.count;
  }
  EXPECT_EQ(taken, sent);
  for (int i = 0; i < 100 && pair.client->UnsentBytes(&unsent) == 0 && unsent != 0; ++i) {
    pair.client->WaitReadable(10);
  }
  EXPECT_EQ(unsent, 0u);

  // A peer that has gone makes sends fail, and the process lives on.
  pair.server.reset();
  IoResult result{true, 0, 0};
  for (int i = 0; i < 50 && result.ok; ++i) {
    result = pair.client->Send(block.data(), 16);
    pair.client->WaitReadable(10);
  }
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.error == EPIPE || result.error == ECONNRESET) << result.error;
}

}  // namespace
}  // namespace velloquin
