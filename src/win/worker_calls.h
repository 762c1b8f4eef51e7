// The window's side of the worker operations. Workers call from their own
// threads; each call is sent to the window (SendMessage with
// kWorkerCallMessage), so the dialog's thread, which owns the controls,
// carries it out while the worker waits: a worker sees each control whole and
// never touches a window of another thread. A call made on the dialog's
// thread itself runs at once.
//
// The bridge outlives the window: before the window is attached and once it
// is gone, reads return empty values and status texts are dropped, so a
// worker that misses the close bound never reaches a destroyed window.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>

#include "bootloader/worker_operations.h"

namespace velloquin::win {

// The message that carries a worker's call to the window: lParam points at a
// WorkerCall, which the window runs with itself as the operations.
inline constexpr UINT kWorkerCallMessage = WM_APP + 1;

struct WorkerCall {
  std::function<void(WorkerOperations&)> run;
};

class WorkerCallBridge final : public WorkerOperations {
 public:
  // From the window's thread: `window` serves kWorkerCallMessage; `operations`
  // are its own, called directly when a call comes from that thread.
  void Attach(HWND window, WorkerOperations* operations);
  // From the window's thread, before the window goes away.
  void Detach();

  void SetStatusText(int status_control_id, const std::string& text) override;
  std::string GetPortName(int port_control_id) override;
  std::string GetFirmwarePath() override;
  std::string GetVerifyFileText() override;
  bool IsPreProgramVerifyChecked() override;
  bool IsResetBaudRateChecked() override;

 private:
  // Runs `call` on the window's thread and returns its result; the
  // value-initialised result when no window is attached.
  template <typename Result>
  Result OnWindowThread(const std::function<Result(WorkerOperations&)>& call);

  std::mutex mutex_;
  HWND window_ = nullptr;
  DWORD window_thread_ = 0;
  WorkerOperations* operations_ = nullptr;
};

}  // namespace velloquin::win
