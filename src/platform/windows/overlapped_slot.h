// One overlapped transfer of a device handle: its OVERLAPPED, the manual-reset
// event the driver signals on completion, and a buffer of its own.
//
// The buffer is the slot's, never the caller's: a driver that does not let go
// of a cancelled transfer in time would otherwise write into memory its
// caller has freed. Such a slot is given up (Abandon) and never reused or
// freed; the device carries on with a fresh one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace velloquin {

// How long a cancelled transfer may take to come back from the driver.
inline constexpr DWORD kCancelSettleMs = 2000;

class OverlappedSlot {
 public:
  // Null when no event can be created; *error then holds GetLastError().
  static std::unique_ptr<OverlappedSlot> Create(DWORD* error);
  ~OverlappedSlot();
  OverlappedSlot(const OverlappedSlot&) = delete;
  OverlappedSlot& operator=(const OverlappedSlot&) = delete;

  enum class Start { kDone, kPending, kFailed };
  // Starts ReadFile of `size` bytes into the slot's buffer, WriteFile of a
  // copy of `data`, or DeviceIoControl without input and with an output area
  // of `out_size` bytes. kFailed stores the error in *error.
  Start StartRead(HANDLE handle, uint32_t size, DWORD* error);
  Start StartWrite(HANDLE handle, const uint8_t* data, uint32_t length, DWORD* error);
  Start StartControl(HANDLE handle, DWORD code, uint32_t out_size, DWORD* error);

  // Waits for the completion: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
  DWORD Wait(DWORD ms);
  // The outcome of a finished transfer, without waiting: true with the
  // count, or false with the error (and the count the driver reports, which
  // a cancelled or failed read may have filled in part). ERROR_IO_INCOMPLETE
  // while it is still under way.
  bool Finish(HANDLE handle, DWORD* count, DWORD* error);
  // Cancels this transfer and waits at most kCancelSettleMs for the driver to
  // complete it; then Finish tells how much of it was done. False when the
  // driver still holds it: the slot must then be abandoned.
  bool CancelAndSettle(HANDLE handle);

  const uint8_t* data() const { return buffer_.data(); }

  // Gives up a slot that a driver still holds: leaks it on purpose, since
  // its OVERLAPPED and buffer may still be written.
  static void Abandon(std::unique_ptr<OverlappedSlot> slot);

 private:
  OverlappedSlot(HANDLE event) : event_(event) {}
  void Prepare();
  Start Started(BOOL done, DWORD* error);

  OVERLAPPED overlapped_{};
  HANDLE event_;
  std::vector<uint8_t> buffer_;
};

}  // namespace velloquin
