// A serial port served over TCP with Telnet and the COM-PORT-OPTION
// (RFC 2217): the far end of platform/rfc2217_device.h. `velloquin-sim
// --listen` puts a simulated printer's port behind one, so that a station and
// its printers can run as separate processes; any SerialDevice can be served.
//
// What a client gets:
// - Its WILL COM-PORT-OPTION is answered with DO (and a DO with WILL);
//   BINARY and SGA are agreed both ways, ECHO is refused. Once the option is
//   agreed the current modem state is sent unasked.
// - SET-BAUDRATE, SET-DATASIZE, SET-PARITY and SET-STOPSIZE change the port's
//   configuration (SetConfig); SET-CONTROL sets the flow control and drives
//   DTR and RTS (EscapeFunction). Each is answered with the command plus 100
//   and the value in effect afterwards, which is the old value when the port
//   refused the new one; a value of 0 only asks.
// - Data and these commands reach the port in the order they were sent: a
//   command waits until the data before it has gone to the port, and a change
//   of speed or frame also waits (up to settings_drain_limit_ms) until the
//   port's transmit queue is empty, so that bytes sent before it do not go out
//   at the new speed.
// - NOTIFY-MODEMSTATE whenever DSR, CTS, RI or CD change, with the change
//   bits, as far as SET-MODEMSTATE-MASK lets through (all by default); a
//   NOTIFY-MODEMSTATE from the client asks for the state now.
//   NOTIFY-LINESTATE for framing, parity, overrun and break errors the port
//   reports, as SET-LINESTATE-MASK lets through (none by default).
//   FLOWCONTROL-SUSPEND / -RESUME while the port holds its output after an
//   XOFF from the device.
// - PURGE-DATA drops the client data not yet handed to the port (transmit)
//   and what the port has received (receive). The port's own transmit queue
//   is beyond the serial seam and drains as it would.
// - 0xFF is doubled in data and values both ways.
//
// Bounds: data from the client is read from the connection only while the
// port's transmit queue has room and little is waiting for it, and the
// connection's receive buffer is small, so that an XOFF from the device holds
// the client's writes back across the network. Bytes for the client are kept up to
// max_outgoing; beyond that the port is not read (its receive buffer
// overflows, as a UART's does). A client that takes none of our bytes for
// stall_limit_ms is dropped. Sub-negotiations are bounded by the parser.
//
// One client at a time: others wait in the listen backlog until it has gone.
// A client that goes away (or is dropped) closes the port, as a station
// closing its port does; the next one opens it again.
//
// The per-connection protocol is ComPortSession (rfc2217_session.h); this is
// the listener and the loop that moves its bytes, over the network seam.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/network.h"
#include "platform/serial_device.h"
#include "sim/rfc2217_session.h"

namespace velloquin::sim {

// Opens the served port for a client; null with *error (errno) when it cannot.
using PortOpener = std::function<std::unique_ptr<SerialDevice>(int* error)>;

class Rfc2217Server {
 public:
  // Listens on `ip`:`port` of `network` (host order; a loopback address
  // only, else EADDRNOTAVAIL; port 0 picks a free one) and serves the port
  // that `open` opens, on a thread of its own. Null with *error (errno) on
  // failure. `network` must outlive the server.
  static std::unique_ptr<Rfc2217Server> Start(Network& network, uint32_t ip, uint16_t port,
                                              PortOpener open, Clock& clock,
                                              Rfc2217ServerOptions options, int* error);
  // Stops and waits for the thread.
  ~Rfc2217Server();
  Rfc2217Server(const Rfc2217Server&) = delete;
  Rfc2217Server& operator=(const Rfc2217Server&) = delete;

  uint16_t port() const { return port_; }
  // Asks the thread to end: the client is dropped and the port closed.
  // Returns at once.
  void Stop();
  // Waits up to `timeout_ms` (real time) for the thread to end.
  bool WaitStopped(int64_t timeout_ms);

  // Clients that have had the port so far; whether one has it now; the most
  // client data that has waited here for the port at once.
  int clients() const { return clients_.load(); }
  bool connected() const { return connected_.load(); }
  size_t max_buffered_for_port() const { return max_buffered_.load(); }

 private:
  Rfc2217Server(std::unique_ptr<TcpListener> listener, PortOpener open, Clock& clock,
                Rfc2217ServerOptions options);
  void Run();
  void Serve(TcpConnection& client);

  const std::unique_ptr<TcpListener> listener_;
  const uint16_t port_;
  const PortOpener open_;
  Clock& clock_;
  const Rfc2217ServerOptions options_;
  std::atomic<bool> stop_{false};
  std::atomic<int> clients_{0};
  std::atomic<bool> connected_{false};
  std::atomic<size_t> max_buffered_{0};
  std::mutex mutex_;
  std::condition_variable ended_signal_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace velloquin::sim
