// TCP sockets on Linux. Every socket is non-blocking for its whole life and
// every wait is one poll() to a deadline, so no call can hold a row longer
// than the time-out it was given:
// - connect() starts the handshake and poll(POLLOUT) waits for it; the
//   outcome is the socket's SO_ERROR. (A blocking connect to a host that does
//   not answer would sit through the kernel's SYN retries, about two minutes.)
// - send() and recv() never wait; the callers wait with Wait, WaitWritable
//   and WaitReadable first, as they do with select() on Windows.
// - MSG_NOSIGNAL: a peer that has gone makes send() fail with EPIPE instead
//   of killing the process with SIGPIPE.
// - The buffer sizes are set before connect() and listen(): the receive
//   buffer bounds the window announced in the handshake, which cannot be
//   taken back later. Accepted sockets inherit the listener's.
// - UnsentBytes is SIOCOUTQ: what the kernel still holds, sent or not, until
//   the peer acknowledges it.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/network.h"
#include "platform/linux/sys_retry.h"

namespace velloquin {
namespace {

int64_t DeadlineAfter(Clock& clock, int timeout_ms) {
  return clock.NowMs() + (timeout_ms > 0 ? timeout_ms : 0);
}

// Waits for `events` on `fd` until `deadline_ms` of `clock`. Returns 0 when
// something came (an error or hang-up condition counts: the caller sorts it
// out, with *revents), ETIMEDOUT, or the error number of poll().
int PollUntil(Clock& clock, int fd, short events, int64_t deadline_ms, short* revents = nullptr) {
  for (;;) {
    int64_t left = deadline_ms - clock.NowMs();
    if (left < 0) left = 0;
    pollfd entry{fd, events, 0};
    int result = ::poll(&entry, 1, static_cast<int>(left > INT_MAX ? INT_MAX : left));
    if (result > 0) {
      if (revents != nullptr) *revents = entry.revents;
      return 0;
    }
    // The kernel's own time-out is trusted; only a signal makes us go again.
    if (result == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

// Sets the options that must be in place before the socket carries anything.
void SetBuffers(int fd, const TcpOptions& options) {
  if (options.send_buffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &options.send_buffer, sizeof options.send_buffer);
  }
  if (options.receive_buffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receive_buffer, sizeof options.receive_buffer);
  }
}

void SetNoDelay(int fd, const TcpOptions& options) {
  int on = options.no_delay ? 1 : 0;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

sockaddr_in SocketAddress(const Ipv4Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port);
  address.sin_addr.s_addr = htonl(endpoint.address);
  return address;
}

// EWOULDBLOCK is the same number as EAGAIN here; the seam speaks of EAGAIN.
int Normalized(int error) { return error == EWOULDBLOCK ? EAGAIN : error; }

class PosixTcpConnection final : public TcpConnection {
 public:
  PosixTcpConnection(int fd, Clock& clock) : fd_(fd), clock_(clock) {}
  ~PosixTcpConnection() override { Close(); }

  int Handle() const override { return fd_; }

  int WaitWritable(int timeout_ms) override {
    if (fd_ < 0) return EBADF;
    return PollUntil(clock_, fd_, POLLOUT, DeadlineAfter(clock_, timeout_ms));
  }
  int WaitReadable(int timeout_ms) override {
    if (fd_ < 0) return EBADF;
    return PollUntil(clock_, fd_, POLLIN, DeadlineAfter(clock_, timeout_ms));
  }

  int Wait(unsigned events, int timeout_ms, unsigned* ready) override {
    *ready = 0;
    if (fd_ < 0) return EBADF;
    const int64_t deadline = DeadlineAfter(clock_, timeout_ms);
    short asked = 0;
    if (events & kTcpReadable) asked |= POLLIN;
    if (events & kTcpWritable) asked |= POLLOUT;
    if (events & kTcpPeerClosed) asked |= POLLRDHUP;
    short revents = 0;
    int result = PollUntil(clock_, fd_, asked, deadline, &revents);
    if (result != 0) return result;
    if (revents & POLLNVAL) return EBADF;
    // An error or a hang-up is reported to whatever was asked for: the next
    // receive or send tells which it was.
    if ((events & kTcpReadable) && (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) {
      *ready |= kTcpReadable;
    }
    if ((events & kTcpWritable) && (revents & (POLLOUT | POLLHUP | POLLERR))) {
      *ready |= kTcpWritable;
    }
    if ((events & kTcpPeerClosed) && (revents & (POLLRDHUP | POLLHUP | POLLERR))) {
      *ready |= kTcpPeerClosed;
    }
    if (*ready != 0) return 0;
    // poll() reports a hang-up or an error even when nothing was asked for;
    // spinning on it would burn the processor, so the time is waited out.
    const int64_t left = deadline - clock_.NowMs();
    if (left > 0) clock_.SleepMs(left);
    return ETIMEDOUT;
  }

  IoResult Send(const uint8_t* data, uint32_t length) override {
    if (fd_ < 0) return {false, 0, EBADF};
    ssize_t n =
        RetryOnInterrupt([&] { return ::send(fd_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (n < 0) return {false, 0, Normalized(errno)};
    return {true, static_cast<uint32_t>(n), 0};
  }

  IoResult Receive(uint8_t* buffer, uint32_t size) override {
    if (fd_ < 0) return {false, 0, EBADF};
    ssize_t n = RetryOnInterrupt([&] { return ::recv(fd_, buffer, size, MSG_DONTWAIT); });
    if (n < 0) return {false, 0, Normalized(errno)};
    return {true, static_cast<uint32_t>(n), 0};
  }

  int UnsentBytes(uint32_t* count) override {
    if (fd_ < 0) return EBADF;
    int unsent = 0;
    if (::ioctl(fd_, SIOCOUTQ, &unsent) != 0) return errno;
    *count = unsent > 0 ? static_cast<uint32_t>(unsent) : 0;
    return 0;
  }

  int Shutdown() override {
    if (fd_ < 0) return EBADF;
    return ::shutdown(fd_, SHUT_RDWR) == 0 ? 0 : errno;
  }

  int Close() override {
    if (fd_ < 0) return EBADF;
    int result = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;  // released even when close() reports an error
    return result;
  }

 private:
  int fd_;
  Clock& clock_;
};

class PosixTcpListener final : public TcpListener {
 public:
  PosixTcpListener(int fd, uint16_t port, const TcpOptions& accepted, Clock& clock)
      : fd_(fd), port_(port), accepted_(accepted), clock_(clock) {}
  ~PosixTcpListener() override { ::close(fd_); }

  uint16_t Port() const override { return port_; }

  std::unique_ptr<TcpConnection> Accept(int timeout_ms, int* error) override {
    const int64_t deadline = DeadlineAfter(clock_, timeout_ms);
    for (;;) {
      if (int waited = PollUntil(clock_, fd_, POLLIN, deadline); waited != 0) {
        *error = waited;
        return nullptr;
      }
      int fd = RetryOnInterrupt(
          [&] { return ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
      if (fd >= 0) {
        SetNoDelay(fd, accepted_);
        if (accepted_.send_buffer > 0) SetBuffers(fd, TcpOptions{accepted_.send_buffer, 0});
        *error = 0;
        return std::make_unique<PosixTcpConnection>(fd, clock_);
      }
      // A client that gave up between the poll and the accept: wait on.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED) {
        *error = errno;
        return nullptr;
      }
      if (clock_.NowMs() >= deadline) {
        *error = ETIMEDOUT;
        return nullptr;
      }
    }
  }

 private:
  const int fd_;
  const uint16_t port_;
  const TcpOptions accepted_;
  Clock& clock_;
};

class PosixNetwork final : public Network {
 public:
  explicit PosixNetwork(Clock& clock) : clock_(clock) {}

  std::unique_ptr<TcpConnection> Connect(const Ipv4Endpoint& peer, const TcpOptions& options,
                                         int timeout_ms, int* error) override {
    const int64_t deadline = DeadlineAfter(clock_, timeout_ms);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = errno;
      return nullptr;
    }
    auto connection = std::make_unique<PosixTcpConnection>(fd, clock_);
    SetNoDelay(fd, options);
    SetBuffers(fd, options);
    sockaddr_in address = SocketAddress(peer);
    // A non-blocking connect() interrupted by a signal goes on in the
    // background, just as one that reports EINPROGRESS.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
      *error = errno;
      return nullptr;
    }
    int waited = PollUntil(clock_, fd, POLLOUT, deadline);
    if (waited != 0) {
      *error = waited;
      return nullptr;
    }
    int so_error = 0;
    socklen_t length = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length) != 0) so_error = errno;
    if (so_error != 0) {
      *error = so_error;
      return nullptr;
    }
    *error = 0;
    return connection;
  }

  std::unique_ptr<TcpListener> Listen(const Ipv4Endpoint& local, const TcpOptions& accepted,
                                      int* error) override {
    if (!IsLoopback(local.address)) {
      *error = EADDRNOTAVAIL;  // only this machine's clients
      return nullptr;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = errno;
      return nullptr;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Accepted sockets inherit the receive buffer, which must be in place
    // before the handshake to bound the window.
    SetBuffers(fd, TcpOptions{0, accepted.receive_buffer});
    sockaddr_in address = SocketAddress(local);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      *error = errno;
      ::close(fd);
      return nullptr;
    }
    *error = 0;
    return std::make_unique<PosixTcpListener>(fd, ntohs(address.sin_port), accepted, clock_);
  }

 private:
  Clock& clock_;
};

}  // namespace

std::unique_ptr<Network> MakeSystemNetwork(Clock& clock) {
  return std::make_unique<PosixNetwork>(clock);
}

}  // namespace velloquin
