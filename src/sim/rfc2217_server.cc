#include "sim/rfc2217_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace velloquin::sim {
namespace {

constexpr size_t kChunk = 1024;
// Reads of the connection per turn of the loop.
constexpr int kReadsPerTurn = 4;
// Without a client the listener is looked at this often (and the stop flag).
constexpr int kIdlePollMs = 20;

}  // namespace

std::unique_ptr<Rfc2217Server> Rfc2217Server::Start(Network& network, uint32_t ip, uint16_t port,
                                                    PortOpener open, Clock& clock,
                                                    Rfc2217ServerOptions options, int* error) {
  if (!IsLoopback(ip)) {
    *error = EADDRNOTAVAIL;  // only this machine's clients
    return nullptr;
  }
  // A small receive buffer, so that the client's data waits on its side
  // while the port is held; replies and notices go at once.
  TcpOptions accepted;
  accepted.receive_buffer = options.socket_receive_buffer;
  accepted.no_delay = true;
  std::unique_ptr<TcpListener> listener = network.Listen(Ipv4Endpoint{ip, port}, accepted, error);
  if (!listener) return nullptr;
  std::unique_ptr<Rfc2217Server> server(
      new Rfc2217Server(std::move(listener), std::move(open), clock, options));
  server->thread_ = std::thread([raw = server.get()] { raw->Run(); });
  return server;
}

Rfc2217Server::Rfc2217Server(std::unique_ptr<TcpListener> listener, PortOpener open, Clock& clock,
                             Rfc2217ServerOptions options)
    : listener_(std::move(listener)),
      port_(listener_->Port()),
      open_(std::move(open)),
      clock_(clock),
      options_(options) {}

Rfc2217Server::~Rfc2217Server() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void Rfc2217Server::Stop() { stop_.store(true); }

bool Rfc2217Server::WaitStopped(int64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return ended_signal_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&] { return ended_; });
}

void Rfc2217Server::Run() {
  while (!stop_.load()) {
    int error = 0;
    std::unique_ptr<TcpConnection> client = listener_->Accept(kIdlePollMs, &error);
    if (!client) {
      // Out of descriptors or the like: the backlog stays full, so wait
      // rather than spin on it.
      if (error != ETIMEDOUT && error != EAGAIN) clock_.SleepMs(kIdlePollMs);
      continue;
    }
    Serve(*client);
    client->Close();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  ended_signal_.notify_all();
}

void Rfc2217Server::Serve(TcpConnection& client) {
  // A client that gave up while it waited in the backlog: leave the port be.
  unsigned gone = 0;
  if (client.Wait(kTcpPeerClosed, 0, &gone) == 0 && (gone & kTcpPeerClosed)) return;
  int error = 0;
  std::unique_ptr<SerialDevice> port = open_(&error);
  if (!port) return;  // the client sees the connection close while it negotiates
  ComPortSession session(*port, clock_, options_);
  if (session.Start() != 0) {
    port->Close();
    return;
  }
  clients_.fetch_add(1);
  connected_.store(true);
  int64_t last_sent_ms = clock_.NowMs();
  int64_t last_busy_ms = last_sent_ms;
  int64_t closing_deadline = -1;  // set once the client has hung up
  bool ended = false;             // its stream has ended (end of stream read)
  uint8_t chunk[kChunk];
  while (!stop_.load()) {
    // Once the client has hung up that stays so: asking again would spin.
    unsigned events = closing_deadline < 0 ? kTcpPeerClosed : 0u;
    if (!ended && session.WantsInput()) events |= kTcpReadable;
    if (!session.outgoing().empty()) events |= kTcpWritable;
    // A quiet line is looked at less often; anything from the client ends
    // the wait at once anyway. With nothing to wait on but the port, the
    // wait is a pause.
    const int wait_ms = clock_.NowMs() - last_busy_ms > options_.idle_after_ms
                            ? options_.idle_service_ms
                            : options_.service_ms;
    unsigned ready = 0;
    const int waited = client.Wait(events, wait_ms, &ready);
    if (waited != 0 && waited != ETIMEDOUT) break;
    const int64_t now = clock_.NowMs();
    // A client that closes with our bytes unread resets the connection; what
    // it sent before is still readable, up to the reset itself.
    if ((ready & kTcpPeerClosed) && closing_deadline < 0) {
      closing_deadline = now + options_.closing_limit_ms;
    }
    bool lost = false;
    const bool readable = (ready & kTcpReadable) != 0;
    for (int i = 0; i < kReadsPerTurn && readable && session.WantsInput(); ++i) {
      IoResult received = client.Receive(chunk, sizeof(chunk));
      if (received.ok && received.count > 0) {
        session.Receive(chunk, received.count);
        continue;
      }
      if (received.ok) ended = true;
      if (!received.ok && received.error != EAGAIN) lost = true;
      break;
    }
    if (lost) break;
    session.Service();
    if (session.Busy()) last_busy_ms = now;
    max_buffered_.store(std::max(max_buffered_.load(), session.buffered_for_port()));
    if (session.port_error() != 0) break;
    rfc2217::Bytes& out = session.outgoing();
    if (!out.empty()) {
      const size_t length = std::min<size_t>(out.size(), UINT32_MAX);
      IoResult sent = client.Send(out.data(), static_cast<uint32_t>(length));
      if (sent.ok && sent.count > 0) {
        out.erase(out.begin(), out.begin() + sent.count);
        last_sent_ms = now;
      } else if (!sent.ok && sent.error != EAGAIN) {
        if (closing_deadline < 0) break;  // the connection is gone
        out.clear();                      // it has hung up: its last bytes still count
      }
    }
    if (out.empty()) last_sent_ms = now;
    if (now - last_sent_ms > options_.stall_limit_ms) break;
    if (ended && !session.HasWorkForPort()) break;
    if (closing_deadline >= 0 && now >= closing_deadline) break;
  }
  // As a station closing its port: what is queued drains, DTR and RTS drop.
  port->Close();
  connected_.store(false);
}

}  // namespace velloquin::sim
