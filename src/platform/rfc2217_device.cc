// The network serial port: names, exclusive opening, and the moving of bytes
// (reads, writes, queries). The opening negotiation, the settings and the
// control lines are in rfc2217_device_settings.cc.
#include "platform/rfc2217_device.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace velloquin {
namespace {

using rfc2217::Bytes;

constexpr uint32_t kMaxDword = 0xFFFFFFFF;
// Large reads: a server that sends much costs few system calls.
constexpr size_t kReadChunk = 64 * 1024;
// Reads per Exchange: bounds the time one call spends on a flooding server.
constexpr int kReadsPerExchange = 4;
// A sub-negotiation beyond its bound is dropped up to its end, and nothing
// behind that end can be read before it comes. A server that never ends it
// would otherwise be read as fast as it sends (most of a core on a local
// link); instead the connection is left unread for this long after each read
// that ends still inside it, so the server is held by the connection's own
// flow control and the flood costs one read per pause.
constexpr int64_t kDiscardPauseMs = 50;
constexpr char kScheme[] = "rfc2217://";

int64_t TotalDeadline(int64_t now, uint32_t constant, uint32_t multiplier, uint32_t count,
                      int64_t none) {
  if (constant == 0 && multiplier == 0) return none;
  return now + static_cast<int64_t>(uint64_t{constant} + uint64_t{multiplier} * count);
}

// Milliseconds from `now_ms` to `deadline_ms` as a wait takes them; a
// deadline that never comes is the longest wait there is.
int WaitTimeout(int64_t deadline_ms, int64_t now_ms) {
  return static_cast<int>(std::clamp<int64_t>(deadline_ms - now_ms, 0, INT_MAX));
}

IoResult Ok(uint32_t count) { return IoResult{true, count, 0}; }
IoResult Failed(int error, uint32_t count = 0) { return IoResult{false, count, error}; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

}  // namespace

// ---- Names and exclusive opening ----

std::optional<Rfc2217Address> ParseRfc2217Name(const std::string& name) {
  const std::string_view scheme(kScheme);
  if (name.size() <= scheme.size() ||
      !EqualIgnoringCase(std::string_view(name).substr(0, scheme.size()), scheme)) {
    return std::nullopt;
  }
  std::string rest = name.substr(scheme.size());
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  const std::string host = rest.substr(0, colon);
  const std::string port_text = rest.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port == 0 || port > 65535) {
    return std::nullopt;
  }
  Rfc2217Address address;
  address.port = static_cast<uint16_t>(port);
  if (EqualIgnoringCase(host, "localhost")) {
    address.ip = kIpv4Loopback;
  } else if (std::optional<uint32_t> ip = ParseIpv4Address(host)) {
    address.ip = *ip;
  } else {
    return std::nullopt;
  }
  return address;
}

// The addresses held by open devices of one opener: a second open of the
// same port is refused, as an exclusive open of a local port is.
class Rfc2217Opener::Claims {
 public:
  bool Take(const Rfc2217Address& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.insert(Key(address)).second;
  }
  void Give(const Rfc2217Address& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(Key(address));
  }

 private:
  static uint64_t Key(const Rfc2217Address& a) { return (uint64_t{a.ip} << 16) | a.port; }
  std::mutex mutex_;
  std::set<uint64_t> held_;
};

Rfc2217Opener::Rfc2217Opener(Clock& clock, Network& network, Rfc2217Options options)
    : clock_(clock), network_(network), options_(options), claims_(std::make_shared<Claims>()) {}

Rfc2217Opener::~Rfc2217Opener() = default;

std::unique_ptr<SerialDevice> Rfc2217Opener::Open(const std::string& name, int* error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  std::optional<Rfc2217Address> address = ParseRfc2217Name(name);
  if (!address) {
    *error = EINVAL;
    return nullptr;
  }
  if (!claims_->Take(*address)) {
    *error = EBUSY;
    return nullptr;
  }
  // Gives the address back when the device (or this failed open) lets go.
  std::shared_ptr<void> release(nullptr,
                                [claims = claims_, a = *address](void*) { claims->Give(a); });
  // Every command is a few bytes that must go at once (no delay), and a
  // small send buffer keeps what is in flight small (see GetStatus).
  TcpOptions socket;
  socket.no_delay = true;
  socket.send_buffer = options_.socket_send_buffer;
  std::unique_ptr<TcpConnection> connection =
      network_.Connect(Ipv4Endpoint{address->ip, address->port}, socket,
                       WaitTimeout(options_.connect_timeout_ms, 0), error);
  if (!connection) return nullptr;
  auto device = std::make_unique<Rfc2217Device>(std::move(connection), clock_, options_,
                                                std::move(release), *address);
  if (int result = device->Negotiate(); result != 0) {
    *error = result;
    return nullptr;
  }
  return device;
}

// ---- DSR changes per address ----

namespace {

// The DSR changes seen at each server address by every connection of the
// process, and the DSR level the last of them saw. One entry per address
// ever opened: as many as the port map names.
class DsrChangeTable {
 public:
  static DsrChangeTable& Instance() {
    static DsrChangeTable table;
    return table;
  }
  // A connection's first modem state: a level other than the one the last
  // connection saw means DSR changed while no connection was open.
  void Join(uint64_t key, bool dsr) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries_[key];
    if (entry.known && entry.dsr != dsr) ++entry.count;
    entry.known = true;
    entry.dsr = dsr;
  }
  void Add(uint64_t key, uint32_t changes, bool dsr) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries_[key];
    entry.count += changes;
    entry.known = true;
    entry.dsr = dsr;
  }
  bool Count(uint64_t key, uint32_t* count) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || !it->second.known) return false;
    *count = it->second.count;
    return true;
  }

 private:
  struct Entry {
    uint32_t count = 0;
    bool known = false;
    bool dsr = false;
  };
  std::mutex mutex_;
  std::map<uint64_t, Entry> entries_;
};

uint64_t AddressKey(const Rfc2217Address& a) { return (uint64_t{a.ip} << 16) | a.port; }

}  // namespace

void Rfc2217Device::CountDsrChanges() {
  if (!address_ || !client_.modem_state_known()) return;
  DsrChangeTable& table = DsrChangeTable::Instance();
  const uint64_t key = AddressKey(*address_);
  if (!dsr_joined_) {
    table.Join(key, client_.first_dsr());
    dsr_joined_ = true;
  }
  table.Add(key, client_.dsr_changes() - dsr_counted_,
            (client_.modem_state() & rfc2217::kModemDsr) != 0);
  dsr_counted_ = client_.dsr_changes();
}

bool Rfc2217Device::GetDsrChangeCount(uint32_t* count) {
  if (!connection_ || !address_) return false;
  if (lost_error_ == 0) Exchange(clock_.NowMs());
  CountDsrChanges();
  return DsrChangeTable::Instance().Count(AddressKey(*address_), count);
}

// ---- Moving bytes ----

Rfc2217Device::Rfc2217Device(std::unique_ptr<TcpConnection> connection, Clock& clock,
                             const Rfc2217Options& options, std::shared_ptr<void> release,
                             std::optional<Rfc2217Address> address)
    : connection_(std::move(connection)),
      handle_(connection_->Handle()),
      clock_(clock),
      options_(options),
      release_(std::move(release)),
      address_(address) {}

Rfc2217Device::~Rfc2217Device() {
  if (connection_) Close();
}

int Rfc2217Device::UsableError() const {
  if (!connection_) return EBADF;
  return lost_error_;
}

void Rfc2217Device::Flush() {
  Bytes& out = client_.outgoing();
  size_t sent = 0;
  while (lost_error_ == 0 && sent < out.size()) {
    const size_t left = std::min<size_t>(out.size() - sent, UINT32_MAX);
    IoResult result = connection_->Send(out.data() + sent, static_cast<uint32_t>(left));
    if (result.ok && result.count > 0) {
      sent += result.count;
    } else if (!result.ok && result.error != EAGAIN) {
      lost_error_ = result.error;
    } else {
      break;  // the connection takes nothing more now
    }
  }
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(sent));
}

void Rfc2217Device::ReadAvailable() {
  if (read_buffer_.empty()) read_buffer_.resize(kReadChunk);
  for (int i = 0; i < kReadsPerExchange && lost_error_ == 0; ++i) {
    IoResult result = connection_->Receive(read_buffer_.data(), kReadChunk);
    if (result.ok && result.count > 0) {
      client_.Receive(read_buffer_.data(), result.count);
      if (client_.DiscardingSubnegotiation()) {
        unread_until_ms_ = clock_.NowMs() + kDiscardPauseMs;
        break;
      }
      if (result.count < kReadChunk) break;
    } else if (result.ok) {
      lost_error_ = ECONNRESET;  // the server closed the connection
    } else if (result.error != EAGAIN) {
      lost_error_ = result.error;
    } else {
      break;
    }
  }
  Flush();  // answers to negotiations go out at once
}

Rfc2217Device::Wait Rfc2217Device::Exchange(int64_t deadline_ms) {
  Flush();
  if (lost_error_ != 0) return Wait::kLost;
  const bool sending = !client_.outgoing().empty();
  const int64_t now = clock_.NowMs();
  if (now < unread_until_ms_) {
    // Inside a dropped sub-negotiation (see kDiscardPauseMs): only sending
    // goes on until the pause ends.
    const int64_t until = std::min(deadline_ms, unread_until_ms_);
    if (!sending) {
      if (until > now) clock_.SleepMs(until - now);
      return until == deadline_ms ? Wait::kTimedOut : Wait::kProgress;
    }
    unsigned ready = 0;
    const int waited = connection_->Wait(kTcpWritable, WaitTimeout(until, now), &ready);
    if (waited == ETIMEDOUT) return until == deadline_ms ? Wait::kTimedOut : Wait::kProgress;
    if (waited != 0) {
      lost_error_ = waited;
      return Wait::kLost;
    }
    Flush();
    return lost_error_ != 0 ? Wait::kLost : Wait::kProgress;
  }
  unsigned ready = 0;
  const int waited = connection_->Wait(kTcpReadable | (sending ? kTcpWritable : 0u),
                                       WaitTimeout(deadline_ms, now), &ready);
  if (waited == ETIMEDOUT) return Wait::kTimedOut;
  if (waited != 0) {
    lost_error_ = waited;
    return Wait::kLost;
  }
  if (ready & kTcpReadable) ReadAvailable();
  if (ready & kTcpWritable) Flush();
  return lost_error_ != 0 ? Wait::kLost : Wait::kProgress;
}

int Rfc2217Device::SetTimeouts(const CommTimeoutValues& timeouts) {
  if (!connection_) return EBADF;
  timeouts_ = timeouts;
  return 0;
}

IoResult Rfc2217Device::Write(const uint8_t* data, uint32_t length) {
  if (int error = UsableError(); error != 0) return Failed(error);
  if (length == 0) return Ok(0);
  const CommTimeoutValues& t = timeouts_;
  const int64_t start = clock_.NowMs();
  int64_t deadline =
      TotalDeadline(start, t.write_total_constant, t.write_total_multiplier, length, kNoDeadline);
  const bool limited = deadline != kNoDeadline;
  if (!limited) deadline = start + options_.write_stall_limit_ms;
  uint32_t taken = 0;
  bool last_try = false;
  for (;;) {
    taken += static_cast<uint32_t>(
        client_.QueueData(data + taken, length - taken, options_.max_outgoing));
    Flush();
    if (lost_error_ != 0) return Failed(lost_error_, taken);
    if (taken == length) return Ok(taken);
    // The connection took it all: queue more at once. Wait only when it is full.
    if (client_.outgoing().size() + 2 <= options_.max_outgoing) continue;
    if (last_try || clock_.NowMs() >= deadline) {
      return limited ? Ok(taken) : Failed(ETIMEDOUT, taken);
    }
    if (Exchange(deadline) == Wait::kTimedOut) last_try = true;
  }
}

IoResult Rfc2217Device::Read(uint8_t* buffer, uint32_t size) {
  if (!connection_) return Failed(EBADF);
  if (size == 0) return Ok(0);
  const CommTimeoutValues& t = timeouts_;
  const int64_t start = clock_.NowMs();
  const bool at_once =
      t.read_interval == kMaxDword && t.read_total_multiplier == 0 && t.read_total_constant == 0;
  const bool first_byte_ends = t.read_interval == kMaxDword &&
                               t.read_total_multiplier == kMaxDword && t.read_total_constant > 0 &&
                               t.read_total_constant < kMaxDword;
  int64_t total =
      TotalDeadline(start, t.read_total_constant, t.read_total_multiplier, size, kNoDeadline);
  if (at_once) total = start;
  if (first_byte_ends) total = start + t.read_total_constant;
  const bool use_interval = t.read_interval != 0 && t.read_interval != kMaxDword;
  uint32_t got = 0;
  int64_t last_byte_ms = start;
  bool last_pass = false;
  for (;;) {
    const size_t n = client_.TakeInput(buffer + got, size - got);
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      last_byte_ms = clock_.NowMs();
    }
    if (got == size || (first_byte_ends && got > 0)) return Ok(got);
    // Bytes that came before the connection went are delivered first.
    if (lost_error_ != 0) return got > 0 ? Ok(got) : Failed(lost_error_);
    if (last_pass) return Ok(got);
    int64_t deadline = total;
    if (use_interval && got > 0) {
      deadline =
          std::min(deadline, last_byte_ms + t.read_interval + options_.interval_allowance_ms);
    }
    if (deadline != kNoDeadline && clock_.NowMs() >= deadline) {
      deadline = clock_.NowMs();  // one look at what has come, without waiting
      last_pass = true;
    }
    if (Exchange(deadline) == Wait::kTimedOut) last_pass = true;
  }
}

int Rfc2217Device::GetModemStatus(uint32_t* status) {
  if (int error = UsableError(); error != 0) return error;
  Exchange(clock_.NowMs());
  CountDsrChanges();
  if (lost_error_ != 0) return lost_error_;
  // The line bits of a modem state have the values of the kModem* bits.
  *status = client_.modem_state() &
            (rfc2217::kModemCd | rfc2217::kModemRi | rfc2217::kModemDsr | rfc2217::kModemCts);
  return 0;
}

// The output-queue count is what WaitDrain waits on, and what shows XOFF at
// the far end as a queue that does not drain. It is our own bytes not yet
// handed to the connection plus what the system still holds for it, sent or
// not, until the server has acknowledged it: the network seam's UnsentBytes
// (SIOCOUTQ on Linux; on Windows the socket's TCP statistics answer it, bytes
// handed over less bytes acknowledged, which is why it is a seam operation
// rather than a count kept here).
// Our own count alone is not enough: with it a drained queue means only
// "handed to the system", and a station that closes then can lose the tail
// (a close with unread replies resets the connection and drops what the
// system still holds). Measured against a served simulated printer held by
// XOFF, leaving the system's share out let up to 19 KB run ahead instead of
// 12 KB, and the image arrived cut short. Where a system cannot tell
// (EOPNOTSUPP) the count is ours alone; the small send buffer
// (Rfc2217Options::socket_send_buffer) then at least bounds what is missing.
int Rfc2217Device::GetStatus(CommStatus* status) {
  if (int error = UsableError(); error != 0) return error;
  Exchange(clock_.NowMs());
  if (lost_error_ != 0) return lost_error_;
  uint32_t unsent = 0;
  if (connection_->UnsentBytes(&unsent) != 0) unsent = 0;
  *status = CommStatus{};
  status->errors = client_.TakeLineErrors();
  status->hold = client_.suspended() ? kHoldXoffHold : 0;
  status->in_queue = static_cast<uint32_t>(client_.input_size());
  status->out_queue = static_cast<uint32_t>(client_.outgoing().size() + unsent);
  return 0;
}

int Rfc2217Device::Close() {
  if (!connection_) return EBADF;
  // What has arrived is taken first: line changes are not waited for, so a
  // modem state the server sent since the last read may still be unread, and
  // what this connection saw last is the next one's reference.
  if (lost_error_ == 0) Exchange(clock_.NowMs());
  CountDsrChanges();
  if (lost_error_ == 0) {
    // Closing a serial port drops DTR and RTS; the server is asked to do the
    // same rather than left holding whatever levels the cycle had set.
    client_.SendCommand(rfc2217::kSetControl, {rfc2217::kControlDtrOff}, false);
    client_.SendCommand(rfc2217::kSetControl, {rfc2217::kControlRtsOff}, false);
    Flush();
  }
  // Never retried: the connection is gone either way.
  const int error = connection_->Close();
  connection_.reset();
  release_.reset();
  return error;
}

}  // namespace velloquin
