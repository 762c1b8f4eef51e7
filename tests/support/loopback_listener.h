// Servers for tests, written over the network seam so that they run wherever
// the seam does: a listener on 127.0.0.1 (a free port picked by the system)
// that hands each connection in turn to a serving function on a thread of its
// own, and helpers that read and send on a connection with bounded waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/network.h"

namespace velloquin::testing_support {

// Runs `serve` for each connection, one after the other, until destroyed.
// `serve` should return soon after `stop` is set; the connection is closed
// when it returns.
class LoopbackListener {
 public:
  using Serve = std::function<void(TcpConnection& connection, const std::atomic<bool>& stop)>;
  // Every accepted connection gets `accepted` (TCP_NODELAY, system buffers
  // by default).
  explicit LoopbackListener(Serve serve, TcpOptions accepted = {});
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t Port() const { return port_; }
  // "rfc2217://127.0.0.1:PORT".
  std::string Rfc2217Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_.load(); }

 private:
  void Run();

  Serve serve_;
  std::unique_ptr<TcpListener> listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Reads what comes within `ms` (one read) into *into (may be null); false
// once the peer has closed or the connection has failed.
bool ReadFor(TcpConnection& connection, int ms, std::vector<uint8_t>* into);
// Sends all of `bytes`, waiting for room; gives up when the connection fails
// or takes nothing for `patience_ms`. Returns whether all went.
bool SendAll(TcpConnection& connection, const std::vector<uint8_t>& bytes, int patience_ms = 2000);

}  // namespace velloquin::testing_support
