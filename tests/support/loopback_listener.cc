/*
 * Listens on loopback at port 0, so the system picks a free port, and starts Run on its own
 * thread. Run accepts with short waits so it sees stop_ within about kAcceptWaitMs. It serves each
 * connection to its end before accepting the next, and the connection is destroyed when its loop
 * turn ends. If listening fails, a test failure is recorded and no thread starts, which is why the
 * destructor joins only a joinable thread. ReadFor and SendAll are bounded helpers for use inside
 * serving functions.
 */
#include "support/loopback_listener.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace velloquin::testing_support {
namespace {

// How often the thread looks at its stop flag while nobody connects.
constexpr int kAcceptWaitMs = 10;

}  // namespace

LoopbackListener::LoopbackListener(Serve serve, TcpOptions accepted) : serve_(std::move(serve)) {
  int error = 0;
  listener_ = SystemNetwork().Listen(Ipv4Endpoint{kIpv4Loopback, 0}, accepted, &error);
  if (!listener_) {
    ADD_FAILURE() << "cannot listen on loopback, errno " << error;
    return;
  }
  port_ = listener_->Port();
  thread_ = std::thread([this] { Run(); });
}

LoopbackListener::~LoopbackListener() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void LoopbackListener::Run() {
  while (!stop_) {
    int error = 0;
    std::unique_ptr<TcpConnection> connection = listener_->Accept(kAcceptWaitMs, &error);
    if (!connection) continue;
    ++connections_;
    serve_(*connection, stop_);
  }
}

bool ReadFor(TcpConnection& connection, int ms, std::vector<uint8_t>* into) {
  // A wait that ends without data means the connection is quiet but alive, so the result is true.
  if (connection.WaitReadable(ms) != 0) return true;
  uint8_t chunk[4096];
  IoResult result = connection.Receive(chunk, sizeof(chunk));
  // A successful receive of 0 bytes means the peer closed.
  if (result.ok && result.count == 0) return false;
  // EAGAIN after a readiness report still counts as alive.
  if (!result.ok) return result.error == EAGAIN;
  if (into) into->insert(into->end(), chunk, chunk + result.count);
  return true;
}

bool SendAll(TcpConnection& connection, const std::vector<uint8_t>& bytes, int patience_ms) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    IoResult result =
        connection.Send(bytes.data() + sent, static_cast<uint32_t>(bytes.size() - sent));
    if (result.ok && result.count > 0) {
      sent += result.count;
      continue;
    }
    // A send that takes nothing, or fails with EAGAIN, waits for room. Any wait that does not
    // succeed gives up.
    if (!result.ok && result.error != EAGAIN) return false;
    if (connection.WaitWritable(patience_ms) != 0) return false;
  }
  return true;
}

}  // namespace velloquin::testing_support
