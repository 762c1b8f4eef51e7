#include "win/worker_calls.h"

namespace velloquin::win {

void WorkerCallBridge::Attach(HWND window, WorkerOperations* operations) {
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = window;
  window_thread_ = GetWindowThreadProcessId(window, nullptr);
  operations_ = operations;
}

void WorkerCallBridge::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = nullptr;
  window_thread_ = 0;
  operations_ = nullptr;
}

template <typename Result>
Result WorkerCallBridge::OnWindowThread(const std::function<Result(WorkerOperations&)>& call) {
  HWND window;
  DWORD window_thread;
  WorkerOperations* operations;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    window = window_;
    window_thread = window_thread_;
    operations = operations_;
  }
  if (window == nullptr) return Result();
  // The window's own thread: a message sent to ourselves would run at once
  // anyway; calling directly says so.
  if (GetCurrentThreadId() == window_thread) return call(*operations);
  Result result{};
  WorkerCall request{[&](WorkerOperations& dialog) { result = call(dialog); }};
  // Blocks until the window's thread has run the call. The window's thread
  // serves sent messages whenever it looks for messages: in its dialog loop,
  // in message boxes and the file dialog, and while it waits for the workers
  // at close. A window destroyed meanwhile releases the caller with the
  // empty result.
  SendMessageA(window, kWorkerCallMessage, 0, reinterpret_cast<LPARAM>(&request));
  return result;
}

void WorkerCallBridge::SetStatusText(int status_control_id, const std::string& text) {
  // Results are values here; a status text has none, so carry a dummy.
  OnWindowThread<bool>([&](WorkerOperations& dialog) {
    dialog.SetStatusText(status_control_id, text);
    return true;
  });
}

std::string WorkerCallBridge::GetPortName(int port_control_id) {
  return OnWindowThread<std::string>(
      [&](WorkerOperations& dialog) { return dialog.GetPortName(port_control_id); });
}

std::string WorkerCallBridge::GetFirmwarePath() {
  return OnWindowThread<std::string>(
      [](WorkerOperations& dialog) { return dialog.GetFirmwarePath(); });
}

std::string WorkerCallBridge::GetVerifyFileText() {
  return OnWindowThread<std::string>(
      [](WorkerOperations& dialog) { return dialog.GetVerifyFileText(); });
}

bool WorkerCallBridge::IsPreProgramVerifyChecked() {
  return OnWindowThread<bool>(
      [](WorkerOperations& dialog) { return dialog.IsPreProgramVerifyChecked(); });
}

bool WorkerCallBridge::IsResetBaudRateChecked() {
  return OnWindowThread<bool>(
      [](WorkerOperations& dialog) { return dialog.IsResetBaudRateChecked(); });
}

}  // namespace velloquin::win
