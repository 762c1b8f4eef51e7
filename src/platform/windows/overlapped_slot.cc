/*
 * Each slot runs one overlapped transfer at a time, with its own manual-reset event, OVERLAPPED
 * and buffer. A Start call first resets the OVERLAPPED and the event, then sorts the system call's
 * result into done, pending or failed. Wait blocks on the event, Finish reads the outcome without
 * blocking, and CancelAndSettle cancels and then waits for the driver to let go.
 */
#include "platform/windows/overlapped_slot.h"

namespace velloquin {

std::unique_ptr<OverlappedSlot> OverlappedSlot::Create(DWORD* error) {
  HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    *error = ::GetLastError();
    return nullptr;
  }
  return std::unique_ptr<OverlappedSlot>(new OverlappedSlot(event));
}

OverlappedSlot::~OverlappedSlot() { ::CloseHandle(event_); }

// release drops ownership without deleting, so the event, OVERLAPPED and buffer stay valid while a
// driver may still write them.
void OverlappedSlot::Abandon(std::unique_ptr<OverlappedSlot> slot) { (void)slot.release(); }

void OverlappedSlot::Prepare() {
  // Zeroing clears the last transfer's offsets and status, and resetting the event keeps a stale
  // signal from ending the next Wait at once.
  overlapped_ = OVERLAPPED{};
  overlapped_.hEvent = event_;
  ::ResetEvent(event_);
}

OverlappedSlot::Start OverlappedSlot::Started(BOOL done, DWORD* error) {
  if (done) return Start::kDone;
  const DWORD code = ::GetLastError();
  // After a FALSE return, any code other than ERROR_IO_PENDING is a real failure.
  if (code == ERROR_IO_PENDING) return Start::kPending;
  *error = code;
  return Start::kFailed;
}

OverlappedSlot::Start OverlappedSlot::StartRead(HANDLE handle, uint32_t size, DWORD* error) {
  buffer_.assign(size, 0);
  Prepare();
  return Started(::ReadFile(handle, buffer_.data(), size, nullptr, &overlapped_), error);
}

OverlappedSlot::Start OverlappedSlot::StartWrite(HANDLE handle, const uint8_t* data,
                                                 uint32_t length, DWORD* error) {
  buffer_.assign(data, data + length);
  Prepare();
  return Started(::WriteFile(handle, buffer_.data(), length, nullptr, &overlapped_), error);
}

OverlappedSlot::Start OverlappedSlot::StartControl(HANDLE handle, DWORD code, uint32_t out_size,
                                                   DWORD* error) {
  buffer_.assign(out_size, 0);
  Prepare();
  return Started(::DeviceIoControl(handle, code, nullptr, 0, buffer_.data(), out_size, nullptr,
                                   &overlapped_),
                 error);
}

DWORD OverlappedSlot::Wait(DWORD ms) { return ::WaitForSingleObject(event_, ms); }

bool OverlappedSlot::Finish(HANDLE handle, DWORD* count, DWORD* error) {
  *count = 0;
  // FALSE means no waiting, so this is called once Wait has seen the event.
  if (::GetOverlappedResult(handle, &overlapped_, count, FALSE)) {
    *error = 0;
    return true;
  }
  *error = ::GetLastError();
  return false;
}

bool OverlappedSlot::CancelAndSettle(HANDLE handle) {
  // ERROR_NOT_FOUND: it completed on its own meanwhile; the wait says so.
  ::CancelIoEx(handle, &overlapped_);
  return Wait(kCancelSettleMs) == WAIT_OBJECT_0;
}

}  // namespace velloquin
