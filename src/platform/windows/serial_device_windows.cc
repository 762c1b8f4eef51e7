// Serial devices on Windows: "\\.\COMn" and the communications API.
//
// - Opening: CreateFileA for reading and writing, share mode 0 (a port held
//   by anyone is refused with the system's own error, ERROR_ACCESS_DENIED on
//   Windows), existing devices only. No check that the device is a serial
//   port: a driver that is not one fails SetConfig, and the channel then
//   drives it as a USB printer, as it should.
// - Line settings: the record's DCB goes to SetCommState as it is, every
//   field and flag bit copied; GetConfig reads GetCommState back. A refused
//   configuration leaves the line as it was (the earlier state is applied
//   again, since a driver may have taken part of it before refusing), and a
//   speed the driver takes without complaint but does not keep is refused
//   too, as on Linux. Speed 0 is refused before it reaches the driver.
// - Time-outs: SetCommTimeouts with the values unchanged, so a read or write
//   ends when the system's own COMMTIMEOUTS rules say so.
// - Transfers: the handle is overlapped. Each Read or Write starts one
//   ReadFile or WriteFile and waits for it, so the call still returns only
//   when the transfer is over, as a plain one would. The wait is bounded by
//   what the time-outs allow plus kDriverGraceMs: a driver that overruns its
//   own time-out (or does not keep one of its rules) is cancelled, and the
//   bytes it moved by then count as a time-out's result. Cutting a late
//   driver short loses nothing: a cancelled transfer reports what it moved.
// - The two read rules that return at once with what is queued (interval
//   MAXDWORD with totals 0, and the "first byte or constant" rule) look at
//   the queue first (ClearCommError) and ask for no more than is there, so
//   they return at once on any driver; with nothing queued the second rule
//   waits as the driver has it (Wine keeps neither rule and ends such a read
//   only by the bound above). Only time-outs that set no limit at all
//   (both totals 0, as the system means them) wait without one; the channel
//   never applies those (its values are at least 10 ms). The overlapped
//   handle also keeps a modem-line or queue query from queueing behind a
//   pending read, as it would on a plain handle.
// - Modem lines, control lines, queues: GetCommModemStatus, EscapeCommFunction
//   and ClearCommError, whose bits are the seam's bits.
// - Failures are GetLastError() values; calls on a closed device fail with
//   EBADF, as the seam has it.
#include "platform/windows/serial_device_windows.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/serial_device.h"
#include "platform/windows/overlapped_slot.h"

namespace velloquin {
namespace {

constexpr uint32_t kMaxDword = 0xFFFFFFFF;
constexpr int64_t kNoLimit = -1;
// Totals beyond this (about 31 years) count as no limit.
constexpr uint64_t kLongestWaitMs = uint64_t{1} << 40;
// How far past its own time-out a driver may finish a transfer before it is
// cancelled.
constexpr int64_t kDriverGraceMs = 500;

int64_t TotalLimit(uint32_t constant, uint32_t multiplier, uint32_t count) {
  if (constant == 0 && multiplier == 0) return kNoLimit;
  const uint64_t total = uint64_t{constant} + uint64_t{multiplier} * count;
  return total > kLongestWaitMs ? kNoLimit : static_cast<int64_t>(total);
}

// The longest a read of `size` bytes may take under the COMMTIMEOUTS rules.
int64_t ReadLimit(const CommTimeoutValues& t, uint32_t size) {
  if (t.read_interval == kMaxDword) {
    // Return at once with what is there.
    if (t.read_total_multiplier == 0 && t.read_total_constant == 0) return 0;
    // Return with the first byte, or empty after the constant.
    if (t.read_total_multiplier == kMaxDword && t.read_total_constant != kMaxDword) {
      return t.read_total_constant;
    }
  }
  return TotalLimit(t.read_total_constant, t.read_total_multiplier, size);
}

IoResult Failed(int error, uint32_t count = 0) { return IoResult{false, count, error}; }

class WindowsSerialDevice final : public SerialDevice {
 public:
  WindowsSerialDevice(HANDLE handle, Clock& clock, std::unique_ptr<OverlappedSlot> read,
                      std::unique_ptr<OverlappedSlot> write)
      : handle_(handle), clock_(clock), read_(std::move(read)), write_(std::move(write)) {
    COMMTIMEOUTS t{};
    // The driver keeps the time-outs of the last user of the port; the
    // waits must know them until the channel applies its own.
    if (::GetCommTimeouts(handle_, &t)) {
      timeouts_ = CommTimeoutValues{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier,
                                    t.ReadTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier,
                                    t.WriteTotalTimeoutConstant};
    }
  }
  ~WindowsSerialDevice() override { Close(); }

  int Handle() const override {
    return open() ? static_cast<int>(reinterpret_cast<intptr_t>(handle_)) : -1;
  }

  int GetConfig(CommConfigRecord* config) override {
    if (!open()) return EBADF;
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!::GetCommState(handle_, &dcb)) return static_cast<int>(::GetLastError());
    *config = CommConfigRecord{};
    config->size = kCommConfigSize;
    config->version = 1;
    config->dcb = FromSystemDcb(dcb);
    config->provider_sub_type = PST_RS232;
    return 0;
  }

  int SetConfig(const CommConfigRecord& config) override {
    if (!open()) return EBADF;
    DCB before{};
    before.DCBlength = sizeof(DCB);
    if (!::GetCommState(handle_, &before)) return static_cast<int>(::GetLastError());
    DCB wanted = ToSystemDcb(config.dcb);
    // Speed 0 is no speed; a driver on a tty would take it as "hang up".
    if (wanted.BaudRate == 0) return ERROR_INVALID_PARAMETER;
    if (!::SetCommState(handle_, &wanted)) {
      // Put back what may have been taken before the refusal: Wine, for
      // one, sets the speed before it refuses a byte size.
      const int error = static_cast<int>(::GetLastError());
      ::SetCommState(handle_, &before);
      return error;
    }
    DCB now{};
    now.DCBlength = sizeof(DCB);
    if (!::GetCommState(handle_, &now)) return static_cast<int>(::GetLastError());
    if (now.BaudRate != wanted.BaudRate) {
      ::SetCommState(handle_, &before);
      return ERROR_INVALID_PARAMETER;
    }
    return 0;
  }

  int SetTimeouts(const CommTimeoutValues& t) override {
    if (!open()) return EBADF;
    COMMTIMEOUTS system{t.read_interval, t.read_total_multiplier, t.read_total_constant,
                        t.write_total_multiplier, t.write_total_constant};
    if (!::SetCommTimeouts(handle_, &system)) return static_cast<int>(::GetLastError());
    timeouts_ = t;
    return 0;
  }

  IoResult Write(const uint8_t* data, uint32_t length) override {
    if (!open()) return Failed(EBADF);
    if (length == 0) return IoResult{true, 0, 0};
    const int64_t limit = TotalLimit(timeouts_.write_total_constant,
                                     timeouts_.write_total_multiplier, length);
    return Transfer(write_, limit, [&](OverlappedSlot& slot, DWORD* error) {
      return slot.StartWrite(handle_, data, length, error);
    }, nullptr);
  }

  IoResult Read(uint8_t* buffer, uint32_t size) override {
    if (!open()) return Failed(EBADF);
    if (size == 0) return IoResult{true, 0, 0};
    const CommTimeoutValues& t = timeouts_;
    if (t.read_interval == kMaxDword &&
        ((t.read_total_multiplier == 0 && t.read_total_constant == 0) ||
         (t.read_total_multiplier == kMaxDword && t.read_total_constant != kMaxDword))) {
      // Both rules return at once with the bytes already queued, if any; a
      // read of just those is what every driver completes at once.
      DWORD errors = 0;
      COMSTAT stat{};
      if (!::ClearCommError(handle_, &errors, &stat)) {
        return Failed(static_cast<int>(::GetLastError()));
      }
      unreported_errors_ |= errors;  // for the next GetStatus
      if (stat.cbInQue > 0) {
        size = std::min<uint32_t>(size, stat.cbInQue);
      } else if (t.read_total_constant == 0) {
        return IoResult{true, 0, 0};
      }
    }
    return Transfer(read_, ReadLimit(timeouts_, size), [&](OverlappedSlot& slot, DWORD* error) {
      return slot.StartRead(handle_, size, error);
    }, buffer);
  }

  int GetModemStatus(uint32_t* status) override {
    if (!open()) return EBADF;
    DWORD bits = 0;
    if (!::GetCommModemStatus(handle_, &bits)) return static_cast<int>(::GetLastError());
    *status = bits & (kModemCtsOn | kModemDsrOn | kModemRingOn | kModemRlsdOn);
    return 0;
  }

  int EscapeFunction(LineFunction function) override {
    if (!open()) return EBADF;
    DWORD code = 0;
    switch (function) {
      case LineFunction::kSetDtr: code = SETDTR; break;
      case LineFunction::kClearDtr: code = CLRDTR; break;
      case LineFunction::kSetRts: code = SETRTS; break;
      case LineFunction::kClearRts: code = CLRRTS; break;
    }
    return ::EscapeCommFunction(handle_, code) ? 0 : static_cast<int>(::GetLastError());
  }

  int GetStatus(CommStatus* status) override {
    if (!open()) return EBADF;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(handle_, &errors, &stat)) return static_cast<int>(::GetLastError());
    *status = CommStatus{};
    status->errors = errors | std::exchange(unreported_errors_, 0);
    if (stat.fCtsHold) status->hold |= kHoldCtsHold;
    if (stat.fDsrHold) status->hold |= kHoldDsrHold;
    if (stat.fRlsdHold) status->hold |= kHoldRlsdHold;
    if (stat.fXoffHold) status->hold |= kHoldXoffHold;
    if (stat.fXoffSent) status->hold |= kHoldXoffSent;
    status->in_queue = stat.cbInQue;
    status->out_queue = stat.cbOutQue;
    return 0;
  }

  int Close() override {
    if (!open()) return EBADF;
    // Released even when CloseHandle fails: the handle is of no use then, and
    // the channel's retry must find it gone (EBADF) rather than fail again.
    HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return ::CloseHandle(handle) ? 0 : static_cast<int>(::GetLastError());
  }

 private:
  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }

  // Runs one transfer on `slot` and waits until it is over: at most `limit`
  // (kNoLimit: none) plus the grace. A read's bytes are copied to `out`.
  template <typename StartFn>
  IoResult Transfer(std::unique_ptr<OverlappedSlot>& slot, int64_t limit, StartFn start,
                    uint8_t* out) {
    DWORD error = 0;
    if (!slot) {
      slot = OverlappedSlot::Create(&error);
      if (!slot) return Failed(static_cast<int>(error));
    }
    const OverlappedSlot::Start started = start(*slot, &error);
    if (started == OverlappedSlot::Start::kFailed) return Failed(static_cast<int>(error));
    bool cancelled = false;
    if (started == OverlappedSlot::Start::kPending) {
      const int64_t deadline = limit == kNoLimit ? kNoLimit : clock_.NowMs() + limit + kDriverGraceMs;
      const DWORD waited = WaitUntil(*slot, deadline);
      if (waited != WAIT_OBJECT_0) {
        const DWORD wait_error = waited == WAIT_FAILED ? ::GetLastError() : 0;
        if (!slot->CancelAndSettle(handle_)) {
          OverlappedSlot::Abandon(std::move(slot));
          return Failed(ERROR_SEM_TIMEOUT);
        }
        if (wait_error != 0) return Failed(static_cast<int>(wait_error));
        cancelled = true;
      }
    }
    DWORD count = 0;
    const bool ok = slot->Finish(handle_, &count, &error);
    if (out != nullptr && count > 0) std::memcpy(out, slot->data(), count);
    // Ended by the port's time-out (reported as ERROR_TIMEOUT by Wine, whose
    // GetOverlappedResult fails on STATUS_TIMEOUT), or cut short by our own
    // cancel: a time-out, with what had moved by then.
    if (ok || error == ERROR_TIMEOUT || (cancelled && error == ERROR_OPERATION_ABORTED)) {
      return IoResult{true, count, 0};
    }
    // A read that failed after some bytes came hands over those bytes; the
    // next call meets the failure.
    if (out != nullptr && count > 0) return IoResult{true, count, 0};
    return Failed(static_cast<int>(error), count);
  }

  DWORD WaitUntil(OverlappedSlot& slot, int64_t deadline) {
    for (;;) {
      DWORD ms = INFINITE;
      if (deadline != kNoLimit) {
        const int64_t left = deadline - clock_.NowMs();
        ms = static_cast<DWORD>(std::clamp<int64_t>(left, 0, INFINITE - 1));
      }
      const DWORD waited = slot.Wait(ms);
      if (waited != WAIT_TIMEOUT || deadline == kNoLimit || clock_.NowMs() >= deadline) {
        return waited;
      }
    }
  }

  HANDLE handle_;
  Clock& clock_;
  std::unique_ptr<OverlappedSlot> read_;
  std::unique_ptr<OverlappedSlot> write_;
  CommTimeoutValues timeouts_;
  // Line errors that a look at the queue (Read) cleared before GetStatus
  // could report them.
  uint32_t unreported_errors_ = 0;
};

class WindowsSerialOpener final : public SerialOpener {
 public:
  explicit WindowsSerialOpener(Clock& clock) : clock_(clock) {}

  std::unique_ptr<SerialDevice> Open(const std::string& name, int* error) override {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    DWORD code = 0;
    auto read = OverlappedSlot::Create(&code);
    auto write = read ? OverlappedSlot::Create(&code) : nullptr;
    if (!write) {
      *error = static_cast<int>(code);
      return nullptr;
    }
    HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      *error = static_cast<int>(::GetLastError());
      return nullptr;
    }
    // A file of that name is no port.
    if (::GetFileType(handle) == FILE_TYPE_DISK) {
      ::CloseHandle(handle);
      *error = ERROR_BAD_DEVICE;
      return nullptr;
    }
    *error = 0;
    return std::make_unique<WindowsSerialDevice>(handle, clock_, std::move(read), std::move(write));
  }

 private:
  Clock& clock_;
};

}  // namespace

DCB ToSystemDcb(const Dcb& d) {
  DCB s{};
  s.DCBlength = sizeof(DCB);
  s.BaudRate = d.baud_rate;
  auto bit = [&](uint32_t mask, int shift) { return (d.flags & mask) >> shift; };
  s.fBinary = bit(0x1, 0);
  s.fParity = bit(0x2, 1);
  s.fOutxCtsFlow = bit(0x4, 2);
  s.fOutxDsrFlow = bit(0x8, 3);
  s.fDtrControl = bit(0x30, 4);
  s.fDsrSensitivity = bit(0x40, 6);
  s.fTXContinueOnXoff = bit(0x80, 7);
  s.fOutX = bit(0x100, 8);
  s.fInX = bit(0x200, 9);
  s.fErrorChar = bit(0x400, 10);
  s.fNull = bit(0x800, 11);
  s.fRtsControl = bit(0x3000, 12);
  s.fAbortOnError = bit(0x4000, 14);
  s.fDummy2 = bit(0xFFFF8000u, 15);
  s.wReserved = d.reserved;
  s.XonLim = d.xon_lim;
  s.XoffLim = d.xoff_lim;
  s.ByteSize = d.byte_size;
  s.Parity = d.parity;
  s.StopBits = d.stop_bits;
  s.XonChar = static_cast<char>(d.xon_char);
  s.XoffChar = static_cast<char>(d.xoff_char);
  s.ErrorChar = static_cast<char>(d.error_char);
  s.EofChar = static_cast<char>(d.eof_char);
  s.EvtChar = static_cast<char>(d.evt_char);
  s.wReserved1 = d.reserved1;
  return s;
}

Dcb FromSystemDcb(const DCB& s) {
  Dcb d;
  d.length = kDcbSize;
  d.baud_rate = s.BaudRate;
  d.flags = (uint32_t{s.fBinary} << 0) | (uint32_t{s.fParity} << 1) |
            (uint32_t{s.fOutxCtsFlow} << 2) | (uint32_t{s.fOutxDsrFlow} << 3) |
            (uint32_t{s.fDtrControl} << 4) | (uint32_t{s.fDsrSensitivity} << 6) |
            (uint32_t{s.fTXContinueOnXoff} << 7) | (uint32_t{s.fOutX} << 8) |
            (uint32_t{s.fInX} << 9) | (uint32_t{s.fErrorChar} << 10) |
            (uint32_t{s.fNull} << 11) | (uint32_t{s.fRtsControl} << 12) |
            (uint32_t{s.fAbortOnError} << 14) | (uint32_t{s.fDummy2} << 15);
  d.reserved = s.wReserved;
  d.xon_lim = s.XonLim;
  d.xoff_lim = s.XoffLim;
  d.byte_size = s.ByteSize;
  d.parity = s.Parity;
  d.stop_bits = s.StopBits;
  d.xon_char = static_cast<uint8_t>(s.XonChar);
  d.xoff_char = static_cast<uint8_t>(s.XoffChar);
  d.error_char = static_cast<uint8_t>(s.ErrorChar);
  d.eof_char = static_cast<uint8_t>(s.EofChar);
  d.evt_char = static_cast<uint8_t>(s.EvtChar);
  d.reserved1 = s.wReserved1;
  return d;
}

std::unique_ptr<SerialOpener> MakeSystemSerialOpener(Clock& clock) {
  return std::make_unique<WindowsSerialOpener>(clock);
}

// What the communications calls answer on the handle of a USB adapter that
// was pulled: access denied or an invalid handle from most drivers, "the
// device does not recognise the command" or a general failure from others,
// "not connected" from the newer ones.
bool SerialDeviceIsGone(int error) {
  switch (static_cast<DWORD>(error)) {
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
      return true;
    default:
      return false;
  }
}

}  // namespace velloquin
