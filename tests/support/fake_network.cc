/*
 * A fake TCP network in virtual time. Connect looks up a FakePeer registered at an endpoint and
 * returns a connection that shares that peer. Through that peer, the test sets readiness, errors
 * and send limits, fills the input, and reads back what was sent, each wait's timeout and the
 * connect and close counts. Waits that find nothing ready sleep the whole timeout on the peer's
 * clock and then return ETIMEDOUT.
 */
#include "support/fake_network.h"

#include <algorithm>
#include <cerrno>

namespace velloquin::testing_support {

Bytes FakePeer::AllSent() const {
  Bytes all;
  for (const auto& s : sends) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
  return all;
}

FakeTcpConnection::~FakeTcpConnection() {
  // Destroying a connection that was never closed still marks the peer disconnected.
  if (!closed_) peer_->connected = false;
}

int FakeTcpConnection::WaitWritable(int timeout_ms) {
  if (closed_) return EBADF;
  peer_->write_waits.push_back(timeout_ms);
  if (peer_->writable) return 0;
  peer_->clock_->SleepMs(timeout_ms);
  return ETIMEDOUT;
}

int FakeTcpConnection::WaitReadable(int timeout_ms) {
  if (closed_) return EBADF;
  peer_->read_waits.push_back(timeout_ms);
  // A closed peer or a receive error also counts as readable, so the next Receive reports it at
  // once.
  if (!peer_->input_.empty() || peer_->peer_closed || peer_->receive_error) return 0;
  peer_->clock_->SleepMs(timeout_ms);
  return ETIMEDOUT;
}

int FakeTcpConnection::Wait(unsigned events, int timeout_ms, unsigned* ready) {
  *ready = 0;
  if (closed_) return EBADF;
  const bool readable = !peer_->input_.empty() || peer_->peer_closed || peer_->receive_error;
  if ((events & kTcpReadable) && readable) *ready |= kTcpReadable;
  if ((events & kTcpWritable) && peer_->writable) *ready |= kTcpWritable;
  if ((events & kTcpPeerClosed) && peer_->peer_closed) *ready |= kTcpPeerClosed;
  if (*ready != 0) return 0;
  peer_->clock_->SleepMs(timeout_ms);
  return ETIMEDOUT;
}

IoResult FakeTcpConnection::Send(const uint8_t* data, uint32_t length) {
  if (closed_) return {false, 0, EBADF};
  if (peer_->send_error) return {false, 0, peer_->send_error};
  if (peer_->peer_closed) return {false, 0, EPIPE};
  // max_send caps each send, so the caller sees a partial write.
  uint32_t n = std::min(length, peer_->max_send);
  peer_->sends.push_back({peer_->clock_->NowMs(), Bytes(data, data + n)});
  return {true, n, 0};
}

IoResult FakeTcpConnection::Receive(uint8_t* buffer, uint32_t size) {
  if (closed_) return {false, 0, EBADF};
  if (peer_->receive_error) return {false, 0, peer_->receive_error};
  Bytes& input = peer_->input_;
  uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(input.size()));
  std::copy_n(input.begin(), n, buffer);
  input.erase(input.begin(), input.begin() + n);
  return {true, n, 0};  // 0 with nothing queued: the peer has closed
}

// Nothing ever waits in the send queue here, so the count is always 0.
int FakeTcpConnection::UnsentBytes(uint32_t* count) {
  if (closed_) return EBADF;
  *count = 0;
  return 0;
}

int FakeTcpConnection::Shutdown() {
  if (closed_) return EBADF;
  ++peer_->shutdowns;
  return 0;
}

int FakeTcpConnection::Close() {
  // A second Close returns EBADF, so a peer counts each connection's close only once.
  if (closed_) return EBADF;
  closed_ = true;
  peer_->connected = false;
  ++peer_->closes;
  return 0;
}

std::unique_ptr<TcpConnection> FakeNetwork::Connect(const Ipv4Endpoint& endpoint,
                                                    const TcpOptions& /*options*/, int timeout_ms,
                                                    int* error) {
  attempts.push_back(endpoint);
  // An unknown endpoint is refused. For a known one, a hang takes the whole timeout and is checked
  // before connect_error.
  auto it = peers_.find({endpoint.address, endpoint.port});
  if (it == peers_.end()) {
    *error = ECONNREFUSED;
    return nullptr;
  }
  FakePeer& peer = *it->second;
  peer.connect_timeouts.push_back(timeout_ms);
  if (peer.connect_hangs) {
    peer.clock_->SleepMs(timeout_ms);
    *error = ETIMEDOUT;
    return nullptr;
  }
  if (peer.connect_error) {
    *error = peer.connect_error;
    return nullptr;
  }
  peer.connected = true;
  ++peer.connections;
  // Each connection gets the next handle number.
  return std::make_unique<FakeTcpConnection>(it->second, next_handle_++);
}

std::unique_ptr<TcpListener> FakeNetwork::Listen(const Ipv4Endpoint& /*local*/,
                                                 const TcpOptions& /*accepted*/, int* error) {
  *error = EOPNOTSUPP;
  return nullptr;
}

}  // namespace velloquin::testing_support
