// TCP sockets on Windows, over Winsock 2. As on Linux, every socket is
// non-blocking for its whole life and every wait is one select() to a
// deadline taken from the injected clock, so no call holds a row longer than
// the time-out it was given.
// - Winsock is started once, by the first network made, and left running
//   until the process ends.
// - connect() starts the handshake and select() waits for it. Windows reports
//   a failed non-blocking connect in the "exception" set, not as writable;
//   both are waited on, and the outcome is the socket's SO_ERROR. A refused
//   connection takes Windows about two seconds (it tries the SYN again
//   after a reset) where Linux answers at once.
// - Errors come back by their <cerrno> names, as the seam speaks: Winsock's
//   WSAEWOULDBLOCK is EAGAIN, WSAECONNREFUSED ECONNREFUSED, and so on. A
//   code with no such name is passed on as Winsock's own number (10000 and
//   above, which no <cerrno> name uses).
// - A peer that has gone never raises a signal: Windows has none for it.
// - kTcpPeerClosed has no condition of its own in select(). A readable
//   socket with nothing to peek (the end of the stream) or a reset to peek
//   has lost its peer. While unread data is waiting, a close behind it does
//   not show that way; the connection's TCP state tells it instead: the
//   connection's own statistics (SIO_TCP_INFO) where the system has them,
//   else its row in the system's TCP table (GetTcpTable). A state past
//   ESTABLISHED on the peer's side (CLOSE_WAIT and after), or a connection
//   that has left the table (reset), means the peer has gone. Such a wait
//   looks again every few milliseconds until its deadline rather than
//   spinning on the data that select() keeps reporting.
// - The listener sets no SO_REUSEADDR: on Windows that option lets another
//   socket take a port that is still in use, and a listening port can be
//   bound again at once after its listener has gone without it.
// - UnsentBytes asks the connection's TCP statistics (SIO_TCP_INFO, Windows
//   10 1703 and later): bytes handed to Send that have not left yet, plus
//   bytes in flight. Where the system cannot tell, EOPNOTSUPP.
// SIO_TCP_INFO is declared for Windows 10 1703 and later only; on an older
// system the call fails and UnsentBytes says EOPNOTSUPP.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <vector>

#include "platform/network.h"

namespace velloquin {
namespace {

int ErrnoFromWsa(int code) {
  switch (code) {
    case 0:
      return 0;
    case WSAEWOULDBLOCK:
      return EAGAIN;
    case WSAEINTR:
      return EINTR;
    case WSAEBADF:
    case WSAENOTSOCK:
      return EBADF;
    case WSAEACCES:
      return EACCES;
    case WSAEFAULT:
      return EFAULT;
    case WSAEINVAL:
      return EINVAL;
    case WSAEMFILE:
      return EMFILE;
    case WSAEINPROGRESS:
      return EINPROGRESS;
    case WSAEALREADY:
      return EALREADY;
    case WSAEDESTADDRREQ:
      return EDESTADDRREQ;
    case WSAEMSGSIZE:
      return EMSGSIZE;
    case WSAEPROTOTYPE:
      return EPROTOTYPE;
    case WSAENOPROTOOPT:
      return ENOPROTOOPT;
    case WSAEPROTONOSUPPORT:
      return EPROTONOSUPPORT;
    case WSAEOPNOTSUPP:
      return EOPNOTSUPP;
    case WSAEAFNOSUPPORT:
      return EAFNOSUPPORT;
    case WSAEADDRINUSE:
      return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAENETDOWN:
      return ENETDOWN;
    case WSAENETUNREACH:
      return ENETUNREACH;
    case WSAENETRESET:
      return ENETRESET;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAENOBUFS:
      return ENOBUFS;
    case WSAEISCONN:
      return EISCONN;
    case WSAENOTCONN:
      return ENOTCONN;
    case WSAESHUTDOWN:
      return EPIPE;  // a send after the shutdown of our side, as Linux says it
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    case WSAECONNREFUSED:
      return ECONNREFUSED;
    case WSAELOOP:
      return ELOOP;
    case WSAENAMETOOLONG:
      return ENAMETOOLONG;
    case WSAEHOSTUNREACH:
      return EHOSTUNREACH;
    case WSAEHOSTDOWN:
      return EHOSTUNREACH;
    default:
      return code;
  }
}

int LastError() { return ErrnoFromWsa(::WSAGetLastError()); }

// Winsock is started once for the process and never stopped: connections
// may outlive every Network object (the shared one lives until exit).
int StartWinsock() {
  static int result = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result;
}

int64_t DeadlineAfter(Clock& clock, int timeout_ms) {
  return clock.NowMs() + (timeout_ms > 0 ? timeout_ms : 0);
}

struct Ready {
  bool readable = false;
  bool writable = false;
  bool failed = false;  // the exception set: a connect that failed
};

// Waits for the asked conditions on `s` until `deadline_ms` of `clock`.
// Returns 0 when something came (*ready tells what), ETIMEDOUT, or the error
// number of select().
int SelectUntil(Clock& clock, SOCKET s, bool read, bool write, int64_t deadline_ms, Ready* ready) {
  for (;;) {
    int64_t left = deadline_ms - clock.NowMs();
    if (left < 0) left = 0;
    if (left > INT_MAX) left = INT_MAX;
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (read) FD_SET(s, &readable);
    if (write) {
      FD_SET(s, &writable);
      FD_SET(s, &failed);
    }
    timeval timeout{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
    // The first argument is ignored by Winsock.
    const int result = ::select(0, &readable, &writable, &failed, &timeout);
    if (result > 0) {
      ready->readable = FD_ISSET(s, &readable) != 0;
      ready->writable = FD_ISSET(s, &writable) != 0;
      ready->failed = FD_ISSET(s, &failed) != 0;
      return 0;
    }
    if (result == 0) return ETIMEDOUT;
    const int error = LastError();
    if (error != EINTR) return error;
  }
}

void SetBuffers(SOCKET s, const TcpOptions& options) {
  if (options.send_buffer > 0) {
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&options.send_buffer),
                 sizeof options.send_buffer);
  }
  if (options.receive_buffer > 0) {
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF,
                 reinterpret_cast<const char*>(&options.receive_buffer),
                 sizeof options.receive_buffer);
  }
}

void SetNoDelay(SOCKET s, const TcpOptions& options) {
  BOOL on = options.no_delay ? TRUE : FALSE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

int SetNonBlocking(SOCKET s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0 ? 0 : LastError();
}

// A socket that child processes do not inherit, non-blocking.
SOCKET NewSocket(int* error) {
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    *error = LastError();
    return INVALID_SOCKET;
  }
  if (int failed = SetNonBlocking(s); failed != 0) {
    ::closesocket(s);
    *error = failed;
    return INVALID_SOCKET;
  }
  *error = 0;
  return s;
}

sockaddr_in SocketAddress(const Ipv4Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port);
  address.sin_addr.s_addr = htonl(endpoint.address);
  return address;
}

// How often a wait for the peer's close behind unread data looks again.
constexpr int64_t kPeerClosedPollMs = 10;

enum class PeerState { kConnected, kGone, kUnknown };

bool PeerGoneInState(DWORD mib_state) {
  switch (mib_state) {
    case MIB_TCP_STATE_CLOSED:
    case MIB_TCP_STATE_CLOSE_WAIT:
    case MIB_TCP_STATE_CLOSING:
    case MIB_TCP_STATE_LAST_ACK:
    case MIB_TCP_STATE_TIME_WAIT:
    case MIB_TCP_STATE_DELETE_TCB:
      return true;
    default:
      return false;
  }
}

// The connection's state from its own statistics; kUnknown where the
// system has none (before Windows 10 1703, Wine).
PeerState StateFromTcpInfo(SOCKET s) {
  DWORD version = 0;
  TCP_INFO_v0 info{};
  DWORD returned = 0;
  if (::WSAIoctl(s, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned, nullptr,
                 nullptr) != 0 ||
      returned < sizeof info) {
    return PeerState::kUnknown;
  }
  switch (info.State) {
    case TCPSTATE_CLOSED:
    case TCPSTATE_CLOSE_WAIT:
    case TCPSTATE_CLOSING:
    case TCPSTATE_LAST_ACK:
    case TCPSTATE_TIME_WAIT:
      return PeerState::kGone;
    default:
      return PeerState::kConnected;
  }
}

// The connection's state from the system's table of TCP connections, found
// by its two ends.
PeerState StateFromTcpTable(SOCKET s) {
  sockaddr_in local{};
  sockaddr_in remote{};
  int length = sizeof local;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return PeerState::kUnknown;
  }
  length = sizeof remote;
  // A reset connection may no longer tell its peer.
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&remote), &length) != 0) {
    return ::WSAGetLastError() == WSAENOTCONN ? PeerState::kGone : PeerState::kUnknown;
  }
  std::vector<unsigned char> buffer(16 * 1024);
  for (int attempt = 0;; ++attempt) {
    ULONG size = static_cast<ULONG>(buffer.size());
    const ULONG result =
        ::GetTcpTable(reinterpret_cast<MIB_TCPTABLE*>(buffer.data()), &size, FALSE);
    if (result == NO_ERROR) break;
    if (result != ERROR_INSUFFICIENT_BUFFER || attempt >= 3) return PeerState::kUnknown;
    buffer.resize(size + 4096);  // room for connections made meanwhile
  }
  const auto* table = reinterpret_cast<const MIB_TCPTABLE*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW& row = table->table[i];
    if (row.dwLocalAddr == local.sin_addr.s_addr &&
        static_cast<u_short>(row.dwLocalPort) == local.sin_port &&
        row.dwRemoteAddr == remote.sin_addr.s_addr &&
        static_cast<u_short>(row.dwRemotePort) == remote.sin_port) {
      return PeerGoneInState(row.dwState) ? PeerState::kGone : PeerState::kConnected;
    }
  }
  return PeerState::kGone;  // the table was read, and the connection has left it
}

class WinsockTcpConnection final : public TcpConnection {
 public:
  WinsockTcpConnection(SOCKET s, Clock& clock) : socket_(s), clock_(clock) {}
  ~WinsockTcpConnection() override { Close(); }

  // Socket handles are small multiples of four, never 0.
  int Handle() const override { return static_cast<int>(socket_); }

  int WaitWritable(int timeout_ms) override {
    if (socket_ == INVALID_SOCKET) return EBADF;
    Ready ready;
    return SelectUntil(clock_, socket_, false, true, DeadlineAfter(clock_, timeout_ms), &ready);
  }

  int WaitReadable(int timeout_ms) override {
    if (socket_ == INVALID_SOCKET) return EBADF;
    Ready ready;
    return SelectUntil(clock_, socket_, true, false, DeadlineAfter(clock_, timeout_ms), &ready);
  }

  int Wait(unsigned events, int timeout_ms, unsigned* ready) override {
    *ready = 0;
    if (socket_ == INVALID_SOCKET) return EBADF;
    const int64_t deadline = DeadlineAfter(clock_, timeout_ms);
    const bool read = (events & (kTcpReadable | kTcpPeerClosed)) != 0;
    const bool write = (events & kTcpWritable) != 0;
    if (!read && !write) {
      // Nothing to wait for: a pause (select() refuses empty sets).
      clock_.SleepUntil(deadline);
      return ETIMEDOUT;
    }
    Ready seen;
    if (int result = SelectUntil(clock_, socket_, read, write, deadline, &seen); result != 0) {
      return result;
    }
    for (;;) {
      if ((events & kTcpReadable) && seen.readable) *ready |= kTcpReadable;
      if ((events & kTcpWritable) && (seen.writable || seen.failed)) *ready |= kTcpWritable;
      if ((events & kTcpPeerClosed) && seen.readable && PeerHasGone()) *ready |= kTcpPeerClosed;
      if (*ready != 0) return 0;
      // Readable with data waiting, where only the peer's close was asked
      // for: the data must not end the wait, and select() would report it
      // again at once, so the close is looked for again a little later.
      const int64_t left = deadline - clock_.NowMs();
      if (left <= 0) return ETIMEDOUT;
      clock_.SleepMs(std::min(left, kPeerClosedPollMs));
      seen = Ready{};
      if (int result = SelectUntil(clock_, socket_, read, write, clock_.NowMs(), &seen);
          result != 0 && result != ETIMEDOUT) {
        return result;
      }
    }
  }

  IoResult Send(const uint8_t* data, uint32_t length) override {
    if (socket_ == INVALID_SOCKET) return {false, 0, EBADF};
    const int chunk = length > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
    const int n = ::send(socket_, reinterpret_cast<const char*>(data), chunk, 0);
    if (n == SOCKET_ERROR) return {false, 0, LastError()};
    sent_total_ += static_cast<uint64_t>(n);
    return {true, static_cast<uint32_t>(n), 0};
  }

  IoResult Receive(uint8_t* buffer, uint32_t size) override {
    if (socket_ == INVALID_SOCKET) return {false, 0, EBADF};
    const int chunk = size > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    const int n = ::recv(socket_, reinterpret_cast<char*>(buffer), chunk, 0);
    if (n == SOCKET_ERROR) return {false, 0, LastError()};
    return {true, static_cast<uint32_t>(n), 0};
  }

  int UnsentBytes(uint32_t* count) override {
    if (socket_ == INVALID_SOCKET) return EBADF;
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD returned = 0;
    if (::WSAIoctl(socket_, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned,
                   nullptr, nullptr) != 0 ||
        returned < sizeof info) {
      return EOPNOTSUPP;
    }
    // Not yet sent at all, plus sent and not acknowledged. Should the
    // system count retransmitted bytes in BytesOut, the first part only
    // reads low, never stuck above 0 once everything is acknowledged.
    const uint64_t not_sent = sent_total_ > info.BytesOut ? sent_total_ - info.BytesOut : 0;
    const uint64_t unsent = not_sent + info.BytesInFlight;
    *count = unsent > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(unsent);
    return 0;
  }

  int Shutdown() override {
    if (socket_ == INVALID_SOCKET) return EBADF;
    return ::shutdown(socket_, SD_BOTH) == 0 ? 0 : LastError();
  }

  int Close() override {
    if (socket_ == INVALID_SOCKET) return EBADF;
    const int result = ::closesocket(socket_) == 0 ? 0 : LastError();
    socket_ = INVALID_SOCKET;  // released even when the close reports an error
    return result;
  }

 private:
  // On a readable socket: whether what there is to read is the peer's end
  // of stream or a reset rather than data.
  bool PeerHasGone() {
    char byte = 0;
    const int n = ::recv(socket_, &byte, 1, MSG_PEEK);
    if (n == 0) return true;
    if (n < 0) {
      const int error = LastError();
      return error != EAGAIN && error != EINTR;
    }
    PeerState state = StateFromTcpInfo(socket_);
    if (state == PeerState::kUnknown) state = StateFromTcpTable(socket_);
    return state == PeerState::kGone;
  }

  SOCKET socket_;
  Clock& clock_;
  uint64_t sent_total_ = 0;  // every byte Send has handed to the system
};

class WinsockTcpListener final : public TcpListener {
 public:
  WinsockTcpListener(SOCKET s, uint16_t port, const TcpOptions& accepted, Clock& clock)
      : socket_(s), port_(port), accepted_(accepted), clock_(clock) {}
  ~WinsockTcpListener() override { ::closesocket(socket_); }

  uint16_t Port() const override { return port_; }

  std::unique_ptr<TcpConnection> Accept(int timeout_ms, int* error) override {
    const int64_t deadline = DeadlineAfter(clock_, timeout_ms);
    for (;;) {
      Ready ready;
      if (int waited = SelectUntil(clock_, socket_, true, false, deadline, &ready); waited != 0) {
        *error = waited;
        return nullptr;
      }
      SOCKET s = ::accept(socket_, nullptr, nullptr);
      if (s != INVALID_SOCKET) {
        if (int failed = SetNonBlocking(s); failed != 0) {
          ::closesocket(s);
          *error = failed;
          return nullptr;
        }
        SetNoDelay(s, accepted_);
        if (accepted_.send_buffer > 0) SetBuffers(s, TcpOptions{accepted_.send_buffer, 0});
        *error = 0;
        return std::make_unique<WinsockTcpConnection>(s, clock_);
      }
      // A client that gave up between the select and the accept: wait on.
      const int failed = LastError();
      if (failed != EAGAIN && failed != ECONNRESET && failed != ECONNABORTED) {
        *error = failed;
        return nullptr;
      }
      if (clock_.NowMs() >= deadline) {
        *error = ETIMEDOUT;
        return nullptr;
      }
    }
  }

 private:
  const SOCKET socket_;
  const uint16_t port_;
  const TcpOptions accepted_;
  Clock& clock_;
};

class WinsockNetwork final : public Network {
 public:
  explicit WinsockNetwork(Clock& clock) : clock_(clock), started_(StartWinsock()) {}

  std::unique_ptr<TcpConnection> Connect(const Ipv4Endpoint& peer, const TcpOptions& options,
                                         int timeout_ms, int* error) override {
    if (started_ != 0) {
      *error = ErrnoFromWsa(started_);
      return nullptr;
    }
    const int64_t deadline = DeadlineAfter(clock_, timeout_ms);
    SOCKET s = NewSocket(error);
    if (s == INVALID_SOCKET) return nullptr;
    auto connection = std::make_unique<WinsockTcpConnection>(s, clock_);
    SetNoDelay(s, options);
    SetBuffers(s, options);
    sockaddr_in address = SocketAddress(peer);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int failed = LastError();
      if (failed != EAGAIN && failed != EINPROGRESS) {
        *error = failed;
        return nullptr;
      }
    }
    Ready ready;
    if (int waited = SelectUntil(clock_, s, false, true, deadline, &ready); waited != 0) {
      *error = waited;
      return nullptr;
    }
    int so_error = 0;
    int length = sizeof so_error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &length) != 0) {
      so_error = ::WSAGetLastError();
    }
    if (so_error == 0 && ready.failed) so_error = WSAECONNREFUSED;
    if (so_error != 0) {
      *error = ErrnoFromWsa(so_error);
      return nullptr;
    }
    *error = 0;
    return connection;
  }

  std::unique_ptr<TcpListener> Listen(const Ipv4Endpoint& local, const TcpOptions& accepted,
                                      int* error) override {
    if (started_ != 0) {
      *error = ErrnoFromWsa(started_);
      return nullptr;
    }
    if (!IsLoopback(local.address)) {
      *error = EADDRNOTAVAIL;  // only this machine's clients
      return nullptr;
    }
    SOCKET s = NewSocket(error);
    if (s == INVALID_SOCKET) return nullptr;
    // Accepted sockets inherit the receive buffer, which must be in place
    // before the handshake to bound the window.
    SetBuffers(s, TcpOptions{0, accepted.receive_buffer});
    sockaddr_in address = SocketAddress(local);
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(s, 8) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      *error = LastError();
      ::closesocket(s);
      return nullptr;
    }
    *error = 0;
    return std::make_unique<WinsockTcpListener>(s, ntohs(address.sin_port), accepted, clock_);
  }

 private:
  Clock& clock_;
  const int started_;
};

}  // namespace

std::unique_ptr<Network> MakeSystemNetwork(Clock& clock) {
  return std::make_unique<WinsockNetwork>(clock);
}

}  // namespace velloquin
