/*
 * A one-client TCP server on loopback, driven by its own thread. The thread alone uses client_,
 * turning between taking requests under the mutex, accepting, and serving at most one read. Test
 * threads talk to it only through fields guarded by mutex_ and the changed_ condition variable,
 * which is notified on every change they wait for. Each new connection first gets the greeting.
 * Each received chunk is appended to received_ and, when a responder is set, answered with the
 * responder's bytes.
 */
#include "support/loopback_tcp_server.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/loopback_listener.h"  // SendAll

namespace velloquin::testing_support {
namespace {

// The longest the thread waits before it looks at its requests again: a
// request (close the connection, stop) is taken within this.
constexpr int kTurnMs = 5;

}  // namespace

LoopbackTcpServer::LoopbackTcpServer() {
  int error = 0;
  listener_ = SystemNetwork().Listen(Ipv4Endpoint{kIpv4Loopback, 0}, TcpOptions{}, &error);
  if (!listener_) {
    // Test support may stop the test outright when the system lets it down.
    std::fprintf(stderr, "LoopbackTcpServer: listening failed, errno %d\n", error);
    std::abort();
  }
  port_ = listener_->Port();
  thread_ = std::thread([this] { Run(); });
}

LoopbackTcpServer::~LoopbackTcpServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  // The thread is joined before client_ is reset because the thread uses client_ without the lock.
  thread_.join();
  client_.reset();
}

void LoopbackTcpServer::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

void LoopbackTcpServer::SetGreeting(const Bytes& greeting) {
  std::lock_guard<std::mutex> lock(mutex_);
  greeting_ = greeting;
}

// Blocks until the thread has dropped the connection. With no connection this still returns,
// because Run clears the flag on every turn.
void LoopbackTcpServer::CloseConnection() {
  std::unique_lock<std::mutex> lock(mutex_);
  close_requested_ = true;
  changed_.wait(lock, [this] { return !close_requested_; });
}

// Returns everything received so far, even when the time-out passed with fewer bytes, so the
// caller must check the size. received_ keeps bytes from earlier connections.
LoopbackTcpServer::Bytes LoopbackTcpServer::WaitForReceived(size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                    [&] { return received_.size() >= count; });
  return received_;
}

bool LoopbackTcpServer::WaitForAccepted(int count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return accepted_ >= count; });
}

bool LoopbackTcpServer::WaitForClientClose(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return client_closed_by_peer_; });
}

int LoopbackTcpServer::Accepted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

void LoopbackTcpServer::Run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      if (close_requested_) {
        client_.reset();
        close_requested_ = false;
        changed_.notify_all();
      }
    }
    // With a connection, a new one is only looked for; without, waited for.
    AcceptOne(client_ ? 0 : kTurnMs);
    if (client_) ServeClient();
  }
}

void LoopbackTcpServer::AcceptOne(int timeout_ms) {
  int error = 0;
  std::unique_ptr<TcpConnection> connection = listener_->Accept(timeout_ms, &error);
  if (!connection) return;
  Bytes greeting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    client_ = std::move(connection);
    client_closed_by_peer_ = false;
    ++accepted_;
    // The greeting is copied under the lock and sent after releasing it, so test threads are not
    // blocked during the send.
    greeting = greeting_;
    changed_.notify_all();
  }
  SendAll(*client_, greeting);
}

void LoopbackTcpServer::ServeClient() {
  // The wait is bounded by kTurnMs, so Run looks at stop and close requests every turn.
  if (client_->WaitReadable(kTurnMs) != 0) return;
  uint8_t buffer[4096];
  IoResult result = client_->Receive(buffer, sizeof buffer);
  if (!result.ok && result.error == EAGAIN) return;
  Responder responder;
  Bytes chunk;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A failed receive or a 0-byte receive both count as the peer closing, which
    // WaitForClientClose watches for.
    if (!result.ok || result.count == 0) {
      client_closed_by_peer_ = true;
      client_.reset();
    } else {
      chunk.assign(buffer, buffer + result.count);
      received_.insert(received_.end(), chunk.begin(), chunk.end());
      responder = responder_;
    }
    changed_.notify_all();
  }
  // The responder is copied only when data came, so a dropped client is never written to. It runs
  // with the lock released.
  if (responder) SendAll(*client_, responder(chunk));
}

}  // namespace velloquin::testing_support
