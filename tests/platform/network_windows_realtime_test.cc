// The Winsock network against a peer written with Winsock itself, so that
// what the seam reports is checked against the system rather than against
// the seam's own listener: refused and timed-out connects with their
// <cerrno> names, bytes both ways, the peer's close and reset, and every
// wait measured on the injected clock.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/network.h"

namespace velloquin {
namespace {

int64_t RealMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A clock that leaps an hour ahead after its first reading: a wait whose
// deadline is taken from the clock and that keeps checking it ends at once
// in real time. (The system clock is what real runs inject; the waits
// themselves are the system's, to the deadline the clock gives.)
class LeapingClock final : public Clock {
 public:
  int64_t NowMs() override { return reads_.fetch_add(1) == 0 ? 0 : 3600000; }
  void SleepMs(int64_t) override {}

 private:
  std::atomic<int> reads_{0};
};

class Winsock {
 public:
  Winsock() { ::WSAStartup(MAKEWORD(2, 2), &data_); }
  ~Winsock() { ::WSACleanup(); }

 private:
  WSADATA data_{};
};

// A blocking listener on 127.0.0.1, made with Winsock directly.
class RawListener {
 public:
  explicit RawListener(int backlog = 4) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ok_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          ::listen(socket_, backlog) == 0 &&
          ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
  }
  ~RawListener() { ::closesocket(socket_); }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  Ipv4Endpoint endpoint() const { return {kIpv4Loopback, port_}; }
  SOCKET Accept() { return ::accept(socket_, nullptr, nullptr); }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  bool ok_ = false;
};

// A port that nobody listens on: bound once to learn a free one, then let go.
uint16_t FreePort() {
  RawListener listener;
  return listener.port();
}

std::string ReceiveExactly(TcpConnection& connection, size_t count) {
  std::string out;
  uint8_t buffer[4096];
  const int64_t give_up = RealMs() + 5000;
  while (out.size() < count && RealMs() < give_up) {
    if (connection.WaitReadable(100) != 0) continue;
    IoResult got = connection.Receive(buffer, sizeof buffer);
    if (!got.ok || got.count == 0) break;
    out.append(reinterpret_cast<const char*>(buffer), got.count);
  }
  return out;
}

TEST(NetworkWindows, RefusedConnectIsEconnrefused) {
  Winsock winsock;
  auto network = MakeSystemNetwork(SystemClock::Instance());
  int error = 0;
  const int64_t start = RealMs();
  // Windows tries the SYN again after a reset, for about two seconds.
  auto connection = network->Connect({kIpv4Loopback, FreePort()}, 5000, &error);
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(error, ECONNREFUSED);
  EXPECT_LT(RealMs() - start, 4500);
}

// A listener whose backlog is full lets further handshakes wait: the
// connect gives up at its own time-out, not the system's (which would be
// some twenty seconds).
TEST(NetworkWindows, ConnectTimesOutWhenThePeerDoesNotAnswer) {
  Winsock winsock;
  RawListener listener(/*backlog=*/1);
  ASSERT_TRUE(listener.ok());
  auto network = MakeSystemNetwork(SystemClock::Instance());
  std::vector<std::unique_ptr<TcpConnection>> held;
  int error = 0;
  for (int i = 0; i < 8; ++i) {
    auto connection = network->Connect(listener.endpoint(), 200, &error);
    if (!connection) break;
    held.push_back(std::move(connection));
  }
  if (error != ETIMEDOUT) {
    GTEST_SKIP() << "this system refuses or takes connections past a full backlog (error "
                 << error << ")";
  }
  const int64_t start = RealMs();
  auto connection = network->Connect(listener.endpoint(), 300, &error);
  const int64_t took = RealMs() - start;
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(error, ETIMEDOUT);
  EXPECT_GE(took, 280);
  EXPECT_LT(took, 1500);
  LeapingClock leaping;
  auto leaping_network = MakeSystemNetwork(leaping);
  const int64_t leap_start = RealMs();
  EXPECT_EQ(leaping_network->Connect(listener.endpoint(), 30000, &error), nullptr);
  EXPECT_EQ(error, ETIMEDOUT);
  EXPECT_LT(RealMs() - leap_start, 1000) << "the deadline is the injected clock's";
}

TEST(NetworkWindows, BytesGoBothWaysAndThePeersCloseAndResetAreSeen) {
  Winsock winsock;
  RawListener listener;
  ASSERT_TRUE(listener.ok());
  auto network = MakeSystemNetwork(SystemClock::Instance());
  int error = 0;
  auto client = network->Connect(listener.endpoint(), 2000, &error);
  ASSERT_NE(client, nullptr) << error;
  EXPECT_NE(client->Handle(), 0);
  SOCKET peer = listener.Accept();
  ASSERT_NE(peer, INVALID_SOCKET);

  // Nothing to read yet: EAGAIN, and a bounded wait.
  uint8_t byte = 0;
  IoResult nothing = client->Receive(&byte, 1);
  EXPECT_FALSE(nothing.ok);
  EXPECT_EQ(nothing.error, EAGAIN);
  int64_t start = RealMs();
  EXPECT_EQ(client->WaitReadable(80), ETIMEDOUT);
  EXPECT_GE(RealMs() - start, 60);
  unsigned ready = 0;
  EXPECT_EQ(client->Wait(kTcpReadable | kTcpPeerClosed | kTcpWritable, 500, &ready), 0);
  EXPECT_EQ(ready, kTcpWritable);

  const std::string out(100000, 'o');
  size_t sent = 0;
  std::string got_by_peer;
  char buffer[8192];
  while (sent < out.size() || got_by_peer.size() < out.size()) {
    if (sent < out.size() && client->WaitWritable(100) == 0) {
      IoResult result = client->Send(reinterpret_cast<const uint8_t*>(out.data()) + sent,
                                     static_cast<uint32_t>(out.size() - sent));
      if (result.ok) sent += result.count;
      else ASSERT_EQ(result.error, EAGAIN);
    }
    u_long waiting = 0;
    ::ioctlsocket(peer, FIONREAD, &waiting);
    if (waiting > 0) {
      const int n = ::recv(peer, buffer, sizeof buffer, 0);
      ASSERT_GT(n, 0);
      got_by_peer.append(buffer, n);
    }
  }
  EXPECT_EQ(got_by_peer, out);
  uint32_t unsent = 0;
  const int asked = client->UnsentBytes(&unsent);
  EXPECT_TRUE(asked == 0 || asked == EOPNOTSUPP) << asked;

  ASSERT_EQ(::send(peer, "back", 4, 0), 4);
  ASSERT_EQ(client->Wait(kTcpReadable | kTcpPeerClosed, 2000, &ready), 0);
  EXPECT_EQ(ready, kTcpReadable) << "data is no close";
  // The peer closes with its bytes unread by us: the close shows without
  // reading, and the bytes before it are still there, then the end.
  ASSERT_EQ(::send(peer, "tail", 4, 0), 4);
  ::shutdown(peer, SD_SEND);
  EXPECT_EQ(client->Wait(kTcpPeerClosed, 2000, &ready), 0);
  EXPECT_EQ(ready, kTcpPeerClosed);
  EXPECT_EQ(ReceiveExactly(*client, 8), "backtail");
  IoResult end = client->Receive(&byte, 1);
  EXPECT_TRUE(end.ok);
  EXPECT_EQ(end.count, 0u);

  // A reset (the peer closes at once, dropping everything).
  linger abort{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
  ::closesocket(peer);
  start = RealMs();
  int last = 0;
  while (RealMs() - start < 2000) {
    IoResult result = client->Send(reinterpret_cast<const uint8_t*>("x"), 1);
    if (!result.ok && result.error != EAGAIN) {
      last = result.error;
      break;
    }
    ::Sleep(10);
  }
  EXPECT_TRUE(last == ECONNRESET || last == ECONNABORTED || last == EPIPE) << last;

  client->Shutdown();  // after the reset it may fail; the close must not
  EXPECT_EQ(client->Close(), 0);
  EXPECT_EQ(client->Close(), EBADF);
  EXPECT_EQ(client->Send(&byte, 1).error, EBADF);
  EXPECT_EQ(client->WaitReadable(0), EBADF);
}

// Waits keep to the deadline the injected clock gives: once the clock says
// it has passed, the wait ends, whatever the time-out asked.
TEST(NetworkWindows, WaitsEndAtTheInjectedClocksDeadline) {
  Winsock winsock;
  RawListener listener;
  ASSERT_TRUE(listener.ok());
  int error = 0;
  auto client = MakeSystemNetwork(SystemClock::Instance())->Connect(listener.endpoint(), 2000,
                                                                     &error);
  ASSERT_NE(client, nullptr) << error;
  SOCKET peer = listener.Accept();
  ASSERT_NE(peer, INVALID_SOCKET);
  const int64_t start = RealMs();
  // A connection made over a leaping clock waits by it.
  LeapingClock leaping;
  auto network = MakeSystemNetwork(leaping);
  auto listening = network->Listen({kIpv4Loopback, 0}, {}, &error);
  ASSERT_NE(listening, nullptr) << error;
  EXPECT_EQ(listening->Accept(30000, &error), nullptr);
  EXPECT_EQ(error, ETIMEDOUT);
  EXPECT_LT(RealMs() - start, 1000);
  EXPECT_EQ(network->Listen({0x0A000001, 0}, {}, &error), nullptr);
  EXPECT_EQ(error, EADDRNOTAVAIL) << "loopback only";
  // With the system clock the wait lasts its time-out, for nothing asked
  // as for data that does not come.
  unsigned ready = 7;
  int64_t at = RealMs();
  EXPECT_EQ(client->Wait(kTcpReadable | kTcpPeerClosed, 120, &ready), ETIMEDOUT);
  EXPECT_EQ(ready, 0u);
  EXPECT_GE(RealMs() - at, 100);
  at = RealMs();
  EXPECT_EQ(client->Wait(0, 120, &ready), ETIMEDOUT) << "a wait for nothing is a pause";
  EXPECT_GE(RealMs() - at, 100);
  EXPECT_LT(RealMs() - at, 1000);
  ::closesocket(peer);
}

}  // namespace
}  // namespace velloquin
