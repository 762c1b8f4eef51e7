// The console's own Ctrl-Break reaching the installed handler. The event goes
// to a whole process group, so it is sent to a copy of this program started
// in a group of its own, which reports by its exit code what it was told.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/stop_requests.h"
#include "platform/windows/win_error.h"

namespace velloquin {
namespace {

constexpr char kChildVariable[] = "VELLOQUIN_STOP_REQUESTS_CHILD";
constexpr DWORD kChildTookAnUrgentStop = 42;

// In the copy: take the requests, say so, and wait for one.
[[noreturn]] void RunAsChild(const char* ready_event) {
  StopRequests::Install();
  HANDLE ready = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, ready_event);
  if (ready != nullptr) ::SetEvent(ready);
  const int count = StopRequests::WaitForMore(0, 10000);
  std::_Exit(count > 0 && StopRequests::Urgent() ? kChildTookAnUrgentStop : 1);
}

TEST(StopRequestsWindowsConsole, CtrlBreakReachesTheInstalledHandler) {
  char child_of[256] = {};
  if (::GetEnvironmentVariableA(kChildVariable, child_of, sizeof child_of) > 0) {
    RunAsChild(child_of);
  }
  const std::string ready_name =
      "Local\\velloquin-stop-requests-" + std::to_string(::GetCurrentProcessId());
  HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, ready_name.c_str());
  ASSERT_NE(ready, nullptr);
  wchar_t self[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring command =
      L"\"" + std::wstring(self) +
      L"\" --gtest_filter=StopRequestsWindowsConsole.CtrlBreakReachesTheInstalledHandler";
  ::SetEnvironmentVariableA(kChildVariable, ready_name.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started = ::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE,
                                        CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                                        &child);
  ::SetEnvironmentVariableA(kChildVariable, nullptr);
  ASSERT_TRUE(started) << WindowsErrorText(::GetLastError());
  EXPECT_EQ(::WaitForSingleObject(ready, 20000), WAIT_OBJECT_0) << "the copy never got going";
  const bool sent = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.dwProcessId) != 0;
  const DWORD send_error = ::GetLastError();
  if (sent) ::WaitForSingleObject(child.hProcess, 20000);
  DWORD exit_code = 0;
  ::GetExitCodeProcess(child.hProcess, &exit_code);
  ::TerminateProcess(child.hProcess, 0);  // should it still run
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  ::CloseHandle(ready);
  if (!sent) GTEST_SKIP() << "no console to raise the event on: " << WindowsErrorText(send_error);
  EXPECT_EQ(exit_code, kChildTookAnUrgentStop);
}

}  // namespace
}  // namespace velloquin
