// The network seam: what network printers, the network serial port (RFC 2217)
// and the simulator's serial-port server need from the operating system. A
// connection is one TCP stream to an IPv4 address; every wait on it is
// bounded, and failures come back as error numbers by their <cerrno> names
// (errno on Linux; another system maps its own codes onto those names, its
// "would block" onto EAGAIN). Host names are never looked up here: the caller
// hands over a numeric address.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/serial_device.h"  // IoResult

namespace velloquin {

// An IPv4 address and port, both in host byte order.
struct Ipv4Endpoint {
  uint32_t address = 0;  // 10.0.0.5 is 0x0A000005
  uint16_t port = 0;
  bool operator==(const Ipv4Endpoint&) const = default;
};

inline constexpr uint32_t kIpv4Loopback = 0x7F000001;  // 127.0.0.1
// 127.x.x.x: this machine only.
inline constexpr bool IsLoopback(uint32_t address) { return (address >> 24) == 127; }

// A dotted IPv4 address, as inet_pton reads one: four decimal numbers of
// 0..255 without leading zeros, nothing else. Host names are not addresses.
std::optional<uint32_t> ParseIpv4Address(std::string_view text);
// "a.b.c.d".
std::string FormatIpv4Address(uint32_t address);

// How a socket is set up before it carries anything. The buffer sizes are
// requests: the system may round them (Linux doubles them for its own
// book-keeping); 0 keeps the system's default.
struct TcpOptions {
  // Data the system may hold that the peer has not yet taken. A small one
  // keeps what is in flight small, so that flow control at the far end
  // (XOFF) holds the writer back soon.
  int send_buffer = 0;
  // Data received that we have not yet read; it bounds the window the peer
  // may fill ahead of our reads.
  int receive_buffer = 0;
  // Sends every write at once instead of holding small ones back for an
  // acknowledgement (Nagle's algorithm off, TCP_NODELAY): the protocols here
  // are short commands that each wait for a reply.
  bool no_delay = true;
};

// What a wait on a connection looks for, and what it found (bits).
inline constexpr unsigned kTcpReadable = 0x1;  // data, the peer's close, or an error to read
inline constexpr unsigned kTcpWritable = 0x2;  // room to send, or an error to report
// The peer has closed its side or reset the connection. It may still have
// left data to read; unlike kTcpReadable it can be seen without reading it.
inline constexpr unsigned kTcpPeerClosed = 0x4;

// One connected TCP stream. Destroying it closes it (errors ignored).
class TcpConnection {
 public:
  virtual ~TcpConnection() = default;

  // A number that identifies the connection, never 0 (the fd on Linux).
  virtual int Handle() const = 0;

  // Wait until the stream can take data, or until data (or the peer's close)
  // can be read, for at most timeout_ms. Return 0 when it can, ETIMEDOUT when
  // the time ran out first, or the error number of a failed wait.
  virtual int WaitWritable(int timeout_ms) = 0;
  virtual int WaitReadable(int timeout_ms) = 0;
  // Waits for any of `events` (kTcp* bits) for at most timeout_ms and stores
  // the ones that hold in *ready. Returns 0 when one came, ETIMEDOUT (with
  // *ready 0) when none did, or the error number of a failed wait. A
  // condition that was not asked for never ends the wait early; with no
  // events the call pauses for timeout_ms.
  virtual int Wait(unsigned events, int timeout_ms, unsigned* ready) = 0;

  // One send and one receive, neither of which waits: Send may take fewer
  // bytes than offered and fails with EAGAIN when it can take none now;
  // Receive fails with EAGAIN when nothing has come and reports ok with count
  // 0 when the peer has closed its side. A peer that has gone never raises a
  // signal.
  virtual IoResult Send(const uint8_t* data, uint32_t length) = 0;
  virtual IoResult Receive(uint8_t* buffer, uint32_t size) = 0;

  // Bytes handed to Send that the peer has not yet acknowledged: what the
  // system still holds for this stream. Returns 0, or the error number;
  // EOPNOTSUPP where the system cannot tell.
  virtual int UnsentBytes(uint32_t* count) = 0;

  // Shuts both directions down; returns 0 or the error number.
  virtual int Shutdown() = 0;
  // Releases the connection; returns 0 or the error number. Never retried:
  // after it, every other call fails with EBADF.
  virtual int Close() = 0;
};

// A socket that listens on this machine's loopback interface only.
class TcpListener {
 public:
  virtual ~TcpListener() = default;
  // The port it listens on (the one picked when port 0 was asked for).
  virtual uint16_t Port() const = 0;
  // Waits up to timeout_ms for a connection and takes it. On failure returns
  // null and stores the error number in *error (ETIMEDOUT when none came).
  // The connection is set up with the options given to Listen.
  virtual std::unique_ptr<TcpConnection> Accept(int timeout_ms, int* error) = 0;
};

class Network {
 public:
  virtual ~Network() = default;
  // Connects to `peer` with `options`, giving up after timeout_ms. On failure
  // returns null and stores the error number in *error (ETIMEDOUT when the
  // time ran out).
  virtual std::unique_ptr<TcpConnection> Connect(const Ipv4Endpoint& peer,
                                                 const TcpOptions& options, int timeout_ms,
                                                 int* error) = 0;
  // With the default options (TCP_NODELAY, the system's buffers).
  std::unique_ptr<TcpConnection> Connect(const Ipv4Endpoint& peer, int timeout_ms, int* error) {
    return Connect(peer, TcpOptions{}, timeout_ms, error);
  }
  // Listens on `local`, which must be a loopback address (EADDRNOTAVAIL
  // otherwise); port 0 picks a free port. The address can be taken again at
  // once after a listener on it has gone. Every accepted connection gets
  // `accepted`. Null with *error on failure.
  virtual std::unique_ptr<TcpListener> Listen(const Ipv4Endpoint& local, const TcpOptions& accepted,
                                              int* error) = 0;
};

// The operating system's sockets. `clock` must tell real time (SystemClock):
// a wait interrupted by a signal goes on to the same deadline.
std::unique_ptr<Network> MakeSystemNetwork(Clock& clock);
// One shared instance over SystemClock, for real runs (as SystemClock's).
Network& SystemNetwork();

}  // namespace velloquin
