// Printer devices on Windows: a USB printer's device name and the LPT ports.
//
// - Both kinds are opened overlapped (CreateFileA, reading and writing, share
//   mode 0, existing devices only). The overlapped transfers are the system's
//   own: ReadFile/WriteFile with the slot's event, WaitForSingleObject,
//   GetOverlappedResult, CancelIoEx. The plain transfers (Read, Write) are
//   overlapped ones waited for until the deadline that the time-outs give,
//   and cancelled there: a parallel port whose printer is off line would
//   otherwise keep a plain WriteFile inside the driver for good, and the
//   parallel driver takes no COMMTIMEOUTS on the NT family.
// - A cancelled transfer is waited for (at most kCancelSettleMs) before its
//   OVERLAPPED is used again; a driver that keeps it longer has the slot
//   abandoned (see overlapped_slot.h). Reads go through the slot's own
//   buffer and are copied out when they complete, so a read the driver
//   still holds never writes into the caller's memory.
// - SetTimeouts applies COMMTIMEOUTS to the handle (the drivers may refuse
//   them: the error is returned, the channel decides) and keeps them for the
//   deadlines of the plain transfers either way.
// - The USB status request: first the vendor request (control code 0x0FA1,
//   2-byte answer; its count of bytes is the answer). A driver that does not
//   know it (the system's own USB printer driver) is asked for the printer
//   port status instead (IOCTL_USBPRINT_GET_LPT_STATUS: paper empty 0x20,
//   selected 0x10, no error 0x08, the bits of the USB printer class): 2 when
//   it is ready, 1 when not. Any other failure means the device has gone (0).
// - The parallel status byte: IOCTL_PAR_QUERY_INFORMATION, whose bits are
//   the seam's. The error word: ClearCommError (refused by the parallel
//   driver of the NT family; the channel uses it only on the 9x family).
// - Failures are GetLastError() values; a wait that runs out is ETIMEDOUT
//   and calls on a closed device fail with EBADF, as the seam has it.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/printer_device.h"
#include "platform/windows/overlapped_slot.h"

namespace velloquin {
namespace {

// Device control codes, as CTL_CODE(type, function, method, access) makes them.
constexpr DWORD ControlCode(DWORD type, DWORD function, DWORD method, DWORD access) {
  return (type << 16) | (access << 14) | (function << 2) | method;
}
// The vendor status request of the printers' own USB driver.
constexpr DWORD kVendorStatusRequest = 0x0FA1;
constexpr DWORD kVendorStatusSize = 2;
// FILE_DEVICE_UNKNOWN (0x22), function 12, METHOD_BUFFERED, FILE_ANY_ACCESS.
constexpr DWORD kUsbPrintGetLptStatus = ControlCode(0x22, 12, 0, 0);
// FILE_DEVICE_PARALLEL_PORT (0x16), function 1, METHOD_BUFFERED, FILE_ANY_ACCESS.
constexpr DWORD kParQueryInformation = ControlCode(0x16, 1, 0, 0);
static_assert(kUsbPrintGetLptStatus == 0x220030 && kParQueryInformation == 0x160004);

// Bits of the USB printer class port status.
constexpr uint8_t kPortPaperEmpty = 0x20;
constexpr uint8_t kPortSelected = 0x10;
constexpr uint8_t kPortNoError = 0x08;

// A status request may take this long before it is cancelled.
constexpr DWORD kControlWaitMs = 2000;
// Pause before a plain write that moved nothing is tried again.
constexpr int64_t kRetryStepMs = 10;

// Errors with which a driver says it does not know a control code.
bool UnknownRequest(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_BAD_COMMAND ||
         error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER;
}

// ERROR_NO_SUCH_DEVICE ("A device which does not exist was specified."),
// which the cross compiler's headers lack.
constexpr DWORD kErrorNoSuchDevice = 433;

// Errors with which a driver says the device has been unplugged.
bool DeviceGone(DWORD error) {
  return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_DEV_NOT_EXIST ||
         error == kErrorNoSuchDevice || error == ERROR_FILE_NOT_FOUND ||
         error == ERROR_INVALID_HANDLE || error == ERROR_GEN_FAILURE;
}

class WindowsPrinterDevice final : public PrinterDevice {
 public:
  WindowsPrinterDevice(HANDLE handle, Clock& clock) : handle_(handle), clock_(clock) {}
  ~WindowsPrinterDevice() override { Close(); }

  int Handle() const override {
    return open() ? static_cast<int>(reinterpret_cast<intptr_t>(handle_)) : -1;
  }

  int SetTimeouts(const CommTimeoutValues& t) override {
    if (!open()) return EBADF;
    timeouts_ = t;
    COMMTIMEOUTS system{t.read_interval, t.read_total_multiplier, t.read_total_constant,
                        t.write_total_multiplier, t.write_total_constant};
    return ::SetCommTimeouts(handle_, &system) ? 0 : static_cast<int>(::GetLastError());
  }

  IoResult Write(const uint8_t* data, uint32_t length) override {
    if (!open()) return {false, 0, EBADF};
    if (write_.state != kIdle) return {false, 0, ERROR_BUSY};
    const int64_t deadline =
        Deadline(timeouts_.write_total_constant, timeouts_.write_total_multiplier, length);
    uint32_t done = 0;
    while (done < length) {
      Step step = Once(write_, deadline, [&](OverlappedSlot& slot, DWORD* error) {
        return slot.StartWrite(handle_, data + done, length - done, error);
      });
      done += step.count;
      if (step.error != 0) return {false, done, static_cast<int>(step.error)};
      if (step.timed_out) break;
      if (step.count == 0) {
        if (clock_.NowMs() >= deadline) break;
        clock_.SleepMs(std::min(kRetryStepMs, deadline - clock_.NowMs()));
      }
    }
    return {true, done, 0};
  }

  IoResult Read(uint8_t* buffer, uint32_t size) override {
    if (!open()) return {false, 0, EBADF};
    if (read_.state != kIdle) return {false, 0, ERROR_BUSY};
    const CommTimeoutValues& t = timeouts_;
    const bool at_once =
        t.read_interval == UINT32_MAX && t.read_total_constant == 0 && t.read_total_multiplier == 0;
    int64_t deadline =
        at_once ? clock_.NowMs() : Deadline(t.read_total_constant, t.read_total_multiplier, size);
    uint32_t got = 0;
    while (got < size) {
      Step step = Once(read_, deadline, [&](OverlappedSlot& slot, DWORD* error) {
        return slot.StartRead(handle_, size - got, error);
      });
      if (step.count > 0) std::memcpy(buffer + got, read_.slot->data(), step.count);
      got += step.count;
      if (step.error != 0) return {false, got, static_cast<int>(step.error)};
      if (step.timed_out || step.count == 0) break;  // time-out, or end of data
      // Once bytes have come, a gap of the interval time-out ends the read.
      if (t.read_interval != 0 && t.read_interval != UINT32_MAX) {
        deadline = std::min<int64_t>(deadline, clock_.NowMs() + t.read_interval);
      }
    }
    return {true, got, 0};
  }

  TransferStart StartWrite(const uint8_t* data, uint32_t length) override {
    return Start(write_, nullptr, [&](OverlappedSlot& slot, DWORD* error) {
      return slot.StartWrite(handle_, data, length, error);
    });
  }

  TransferStart StartRead(uint8_t* buffer, uint32_t size) override {
    return Start(read_, buffer, [&](OverlappedSlot& slot, DWORD* error) {
      return slot.StartRead(handle_, size, error);
    });
  }

  int Wait(Direction direction, int timeout_ms) override {
    if (!open()) return EBADF;
    Pending& p = Of(direction);
    if (p.state == kIdle) return ERROR_INVALID_PARAMETER;
    if (p.state == kCompleted) return 0;
    switch (p.slot->Wait(static_cast<DWORD>(std::max(timeout_ms, 0)))) {
      case WAIT_OBJECT_0: p.state = kCompleted; return 0;
      case WAIT_TIMEOUT: return ETIMEDOUT;
      default: return static_cast<int>(::GetLastError());
    }
  }

  IoResult Result(Direction direction) override {
    if (!open()) return {false, 0, EBADF};
    Pending& p = Of(direction);
    if (p.state == kIdle) return {false, 0, ERROR_INVALID_PARAMETER};
    DWORD count = 0;
    DWORD error = 0;
    const bool ok = p.slot->Finish(handle_, &count, &error);
    if (!ok && error == ERROR_IO_INCOMPLETE) return {false, 0, static_cast<int>(error)};
    p.state = kIdle;
    if (!ok) return {false, 0, static_cast<int>(error)};
    if (p.out != nullptr && count > 0) std::memcpy(p.out, p.slot->data(), count);
    return {true, count, 0};
  }

  void Cancel() override {
    if (!open()) return;
    for (Pending* p : {&write_, &read_}) {
      if (p->state == kIdle) continue;
      if (!p->slot->CancelAndSettle(handle_)) OverlappedSlot::Abandon(std::move(p->slot));
      p->state = kIdle;
    }
  }

  uint32_t UsbStatusRequest() override {
    if (!open()) return 0;
    std::vector<uint8_t> answer;
    DWORD error = Control(kVendorStatusRequest, kVendorStatusSize, &answer);
    if (error == 0) return static_cast<uint32_t>(answer.size());
    if (!UnknownRequest(error)) return 0;
    error = Control(kUsbPrintGetLptStatus, 1, &answer);
    if (error != 0) return DeviceGone(error) ? 0 : 1;
    if (answer.empty()) return 1;
    const uint8_t port = answer[0];
    const bool ready =
        !(port & kPortPaperEmpty) && (port & kPortSelected) && (port & kPortNoError);
    return ready ? 2 : 1;
  }

  int QueryParallelStatus(uint8_t* status) override {
    if (!open()) return EBADF;
    std::vector<uint8_t> answer;
    const DWORD error = Control(kParQueryInformation, 1, &answer);
    if (error != 0) return static_cast<int>(error);
    if (answer.empty()) return ERROR_INVALID_DATA;
    *status = answer[0];
    return 0;
  }

  int GetStatus(CommStatus* status) override {
    if (!open()) return EBADF;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(handle_, &errors, &stat)) return static_cast<int>(::GetLastError());
    *status = CommStatus{};
    status->errors = errors;
    status->out_queue = stat.cbOutQue;
    return 0;
  }

  int Close() override {
    if (!open()) return EBADF;
    Cancel();
    // Released even when CloseHandle fails, as on Linux: the channel's retry
    // then finds it gone (EBADF).
    HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return ::CloseHandle(handle) ? 0 : static_cast<int>(::GetLastError());
  }

 private:
  enum State { kIdle, kPending, kCompleted };
  struct Pending {
    State state = kIdle;
    std::unique_ptr<OverlappedSlot> slot;
    uint8_t* out = nullptr;  // a read's destination
  };
  // One transfer of a plain Read or Write.
  struct Step {
    uint32_t count = 0;
    DWORD error = 0;
    bool timed_out = false;
  };

  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
  Pending& Of(Direction direction) { return direction == Direction::kWrite ? write_ : read_; }

  int64_t Deadline(uint32_t constant, uint32_t multiplier, uint32_t count) {
    return clock_.NowMs() + static_cast<int64_t>(constant) +
           static_cast<int64_t>(multiplier) * static_cast<int64_t>(count);
  }

  // A slot for `p`, made when there is none (at first use, or after one was
  // abandoned). 0 or the error.
  static DWORD Ensure(Pending& p) {
    DWORD error = 0;
    if (!p.slot) p.slot = OverlappedSlot::Create(&error);
    return p.slot ? 0 : error;
  }

  template <typename StartFn>
  TransferStart Start(Pending& p, uint8_t* out, StartFn start) {
    if (!open()) return {TransferStart::kFailed, 0, EBADF};
    if (p.state != kIdle) return {TransferStart::kFailed, 0, ERROR_BUSY};
    if (DWORD error = Ensure(p); error != 0) return {TransferStart::kFailed, 0, static_cast<int>(error)};
    DWORD error = 0;
    switch (start(*p.slot, &error)) {
      case OverlappedSlot::Start::kFailed:
        return {TransferStart::kFailed, 0, static_cast<int>(error)};
      case OverlappedSlot::Start::kPending:
        p.state = kPending;
        p.out = out;
        return {TransferStart::kPending, 0, 0};
      case OverlappedSlot::Start::kDone:
        break;
    }
    DWORD count = 0;
    if (!p.slot->Finish(handle_, &count, &error)) {
      return {TransferStart::kFailed, 0, static_cast<int>(error)};
    }
    if (out != nullptr && count > 0) std::memcpy(out, p.slot->data(), count);
    return {TransferStart::kDone, count, 0};
  }

  // Starts one transfer and waits for it until `deadline`; one that is still
  // under way then is cancelled and reports what it moved as a time-out.
  template <typename StartFn>
  Step Once(Pending& p, int64_t deadline, StartFn start) {
    Step step;
    if (DWORD error = Ensure(p); error != 0) {
      step.error = error;
      return step;
    }
    const OverlappedSlot::Start started = start(*p.slot, &step.error);
    if (started == OverlappedSlot::Start::kFailed) return step;
    bool cancelled = false;
    if (started == OverlappedSlot::Start::kPending) {
      const int64_t left = std::max<int64_t>(deadline - clock_.NowMs(), 0);
      const DWORD waited = p.slot->Wait(static_cast<DWORD>(std::min<int64_t>(left, INFINITE - 1)));
      if (waited != WAIT_OBJECT_0) {
        const DWORD wait_error = waited == WAIT_FAILED ? ::GetLastError() : 0;
        if (!p.slot->CancelAndSettle(handle_)) {
          OverlappedSlot::Abandon(std::move(p.slot));
          step.error = ERROR_SEM_TIMEOUT;
          return step;
        }
        if (wait_error != 0) {
          step.error = wait_error;
          return step;
        }
        cancelled = true;
      }
    }
    DWORD count = 0;
    DWORD error = 0;
    const bool ok = p.slot->Finish(handle_, &count, &error);
    step.count = count;
    // A driver's own time-out (ERROR_TIMEOUT under Wine) or our cancel.
    const bool ended_by_time =
        !ok && (error == ERROR_TIMEOUT || (cancelled && error == ERROR_OPERATION_ABORTED));
    step.timed_out = cancelled || ended_by_time;
    if (!ok && !ended_by_time) step.error = error;
    return step;
  }

  // One device control request, answered into *answer (as many bytes as
  // the driver returned). 0 or the error.
  DWORD Control(DWORD code, uint32_t out_size, std::vector<uint8_t>* answer) {
    answer->clear();
    DWORD error = 0;
    if (!control_) control_ = OverlappedSlot::Create(&error);
    if (!control_) return error;
    const OverlappedSlot::Start started = control_->StartControl(handle_, code, out_size, &error);
    if (started == OverlappedSlot::Start::kFailed) return error;
    if (started == OverlappedSlot::Start::kPending && control_->Wait(kControlWaitMs) != WAIT_OBJECT_0) {
      if (!control_->CancelAndSettle(handle_)) OverlappedSlot::Abandon(std::move(control_));
      return ERROR_SEM_TIMEOUT;
    }
    DWORD count = 0;
    if (!control_->Finish(handle_, &count, &error)) return error;
    answer->assign(control_->data(), control_->data() + std::min<DWORD>(count, out_size));
    return 0;
  }

  HANDLE handle_;
  Clock& clock_;
  CommTimeoutValues timeouts_{500, 40, 300, 30, 300};
  Pending write_;
  Pending read_;
  std::unique_ptr<OverlappedSlot> control_;
};

class WindowsPrinterOpener final : public PrinterOpener {
 public:
  explicit WindowsPrinterOpener(Clock& clock) : clock_(clock) {}

  std::unique_ptr<PrinterDevice> Open(const std::string& name, PrinterKind /*kind*/,
                                      int* error) override {
    HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      *error = static_cast<int>(::GetLastError());
      return nullptr;
    }
    // Only devices are opened, never a file of that name.
    if (::GetFileType(handle) == FILE_TYPE_DISK) {
      ::CloseHandle(handle);
      *error = ERROR_BAD_DEVICE;
      return nullptr;
    }
    *error = 0;
    return std::make_unique<WindowsPrinterDevice>(handle, clock_);
  }

 private:
  Clock& clock_;
};

}  // namespace

std::unique_ptr<PrinterOpener> MakeSystemPrinterOpener(Clock& clock) {
  return std::make_unique<WindowsPrinterOpener>(clock);
}

}  // namespace velloquin
