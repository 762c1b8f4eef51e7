// Moving data through a channel: Output in passes, Input, the lock that
// serialises them, and the reconnect back-off that both fall back on.
#include <cerrno>
#include <chrono>

#include "iocomm/io_comm.h"

namespace velloquin {
namespace {

// The lock wait bounds how long Output or Input waits while another thread holds the channel. When
// the wait runs out, they return 0 without touching the port.
constexpr auto kLockWait = std::chrono::milliseconds(10000);
constexpr int kMaxOutputPasses = 10;
constexpr int kPartialPassPauseMs = 1000;
// Back-off begins on the fourth failure in a row. From a reset delay of 200 ms, the reconnects
// sleep 200, 1200, 2200 and so on up to 7200 ms, then stay at 8000 ms.
constexpr int kBackoffThreshold = 3;
constexpr int kBackoffStepMs = 1000;
constexpr int kBackoffMaxMs = 8000;
constexpr int kBackoffFirstMs = 200;

// Takes the channel's lock for Output and Input: at most 10 s of waiting.
class TimedLock {
 public:
  explicit TimedLock(RecursiveTimedMutex& mutex) : mutex_(mutex) {
    locked_ = mutex_.try_lock_for(kLockWait);
  }
  ~TimedLock() {
    if (locked_) mutex_.unlock();
  }
  bool Locked() const { return locked_; }

 private:
  RecursiveTimedMutex& mutex_;
  bool locked_;
};

// Success reports error 0. A failure keeps the device's error number for the failure message.
int FromIoResult(const IoResult& r, uint32_t* count, int* os_error) {
  *count = r.count;
  *os_error = r.ok ? 0 : r.error;
  return r.ok ? 1 : 0;
}

}  // namespace

// This one function-local instance is shared by every channel whose environment supplies no
// back-off of its own.
ReconnectBackoff& ReconnectBackoff::ProcessWide() {
  static ReconnectBackoff backoff;
  return backoff;
}

// The count is given back in source bytes, so Output's offset keeps moving through the caller's
// data even when the substitutions changed the block's length.
int IOComm::WriteBlock(const uint8_t* data, uint32_t length, uint32_t* written) {
  if (DoExtra && length < kSubstitutionMaxBlock) {
    SubstitutedBlock block(data, length, Substitutions());
    if (block.Rewritten()) {
      uint32_t sent = 0;
      int ok = WriteKindBlock(block.Data(), block.Size(), &sent);
      *written = block.SourceCount(sent);
      return ok;
    }
  }
  return WriteKindBlock(data, length, written);
}

// The count is zeroed first, so a kind with no device reports 0 bytes together with EBADF.
int IOComm::WriteKindBlock(const uint8_t* data, uint32_t length, uint32_t* written) {
  *written = 0;
  switch (ChannelType) {
    case Tcp:
      return TcpWriteBlock(data, length, written);
    case Usb:
      return UsbWriteBlock(data, length, written);
    case Serial:
      if (serial_) return FromIoResult(serial_->Write(data, length), written, &last_os_error_);
      break;
    case Parallel:
      if (printer_) return FromIoResult(printer_->Write(data, length), written, &last_os_error_);
      break;
  }
  last_os_error_ = EBADF;
  return 0;
}

int IOComm::ReadBlock(uint8_t* buffer, uint32_t size, uint32_t* read) {
  *read = 0;
  // A size of 0, including a negative size from Input, reads nothing. Input then sets ErrorFlag.
  if (size == 0) return 0;
  switch (ChannelType) {
    case Tcp:
      return TcpReadBlock(buffer, size, read);
    case Usb:
      return UsbReadBlock(buffer, size, read);
    case Serial:
      if (serial_) return FromIoResult(serial_->Read(buffer, size), read, &last_os_error_);
      break;
    case Parallel:
      if (printer_) return FromIoResult(printer_->Read(buffer, size), read, &last_os_error_);
      break;
  }
  last_os_error_ = EBADF;
  return 0;
}

// The failure count is not reset when the repeat fails, so each later failure also closes and
// reopens the port. The delay grows whether or not the repeat succeeds.
bool IOComm::Backoff(BackoffPair& pair, const std::function<bool()>& repeat) {
  if (++pair.failures <= kBackoffThreshold) return false;
  Close();
  int delay = pair.retry_delay_ms.load();
  env_.clock->SleepMs(delay);
  delay += kBackoffStepMs;
  Open();
  if (delay > kBackoffMaxMs) delay = kBackoffMaxMs;
  pair.retry_delay_ms = delay;
  if (!repeat()) return false;
  pair.retry_delay_ms = kBackoffFirstMs;
  pair.failures = 0;
  return true;
}

int IOComm::Output(const uint8_t* data, int length) {
  TimedLock lock(lock_);
  if (!lock.Locked()) return 0;
  LastOutputCount = 0;
  if (!IsOpen()) return 0;
  if (AfterInput && ChannelType == Parallel) {
    // A parallel port is reopened before the first write after a read.
    // Cleared first, so that the end string sent by this Close does not
    // reopen the port a second time.
    AfterInput = 0;
    Close();
    Open();
  }
  AfterInput = 0;
  if (!IsReady()) return 0;

  int remaining = length;
  int offset = 0;
  // An empty or negative length succeeds without writing.
  if (remaining < 1) return 1;
  for (int passes = 0;; ++passes) {
    if (passes >= kMaxOutputPasses) return 1;
    uint32_t written = 0;
    int ok = WriteBlock(data + offset, static_cast<uint32_t>(remaining), &written);
    if (!ok) {
      auto retry = [&] {
        return WriteBlock(data + offset, static_cast<uint32_t>(remaining), &written) != 0;
      };
      ok = Backoff(Backoffs().output, retry) ? 1 : 0;
      // On a USB port, a write that still fails after back-off ends Output at once with a logged
      // failure.
      if (!ok && ChannelType == Usb) break;
    }
    // For example, with 100 bytes: the first pass writes 60, so offset becomes 60 and remaining
    // 40, followed by a 1 s pause. The second pass writes 40, LastOutputCount becomes 100, and
    // Output returns 1.
    if (written == 0 || static_cast<int>(written) >= remaining) {
      LastOutputCount = offset + static_cast<int>(written);
      if (ok) return 1;
      break;
    }
    offset += static_cast<int>(written);
    LastOutputCount = offset;
    remaining -= static_cast<int>(written);
    env_.clock->SleepMs(kPartialPassPauseMs);
    // A failed write that still moved some bytes has them counted and waits through the pause
    // before Output fails.
    if (!ok) break;
  }
  Fail("IOComm::Output() failed, GetLastError() returned: ", last_os_error_, true);
  return 0;
}

int IOComm::Input(uint8_t* buffer, int size) {
  TimedLock lock(lock_);
  if (!lock.Locked()) return 0;
  // The flag is set even when the read fails, so the next parallel Output still reopens the port.
  AfterInput = 1;
  if (!IsOpen() || !IsReady()) return 0;
  uint32_t size_u = size > 0 ? static_cast<uint32_t>(size) : 0;
  if (!ReadBlock(buffer, size_u, &BytesRead)) {
    // The back-off result is not used; BytesRead alone decides success.
    Backoff(Backoffs().input, [&] { return ReadBlock(buffer, size_u, &BytesRead) != 0; });
  }
  if (BytesRead == 0) {
    ErrorFlag = 1;
    LastError =
        "IOComm::Input() failed, GetLastError() returned: " + std::to_string(last_os_error_);
  }
  return static_cast<int>(BytesRead);
}

int IOComm::SetTimeouts(int constant, int multiplier) {
  if (ChannelType == Tcp) {
    // A network port keeps only the constant, with a floor of 100 ms: 50 becomes 100.
    uint32_t wait = static_cast<uint32_t>(constant < 100 ? 100 : constant);
    CommTimeouts.read_total_constant = wait;
    CommTimeouts.write_total_constant = wait;
    return 1;
  }
  CommTimeouts.read_total_constant = static_cast<uint32_t>(constant);
  CommTimeouts.write_total_constant = static_cast<uint32_t>(constant);
  CommTimeouts.read_total_multiplier = static_cast<uint32_t>(multiplier);
  CommTimeouts.write_total_multiplier = static_cast<uint32_t>(multiplier);
  CommTimeouts.read_interval = static_cast<uint32_t>(multiplier);
  // An open device gets the new timeouts at once. Otherwise Open applies them later.
  if (IOHandle != 0) return ApplyDeviceTimeouts() == 0 ? 1 : 0;
  return 1;
}

}  // namespace velloquin
