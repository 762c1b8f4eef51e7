// The console on Windows. Standard output is a terminal when it is a console
// screen buffer (GetConsoleMode succeeds on it); a pipe or a file is not. The
// rows are redrawn with the same escape sequences as on Linux, which the
// console interprets once virtual-terminal processing is switched on: that is
// done the first time the question is asked, and a console that refuses it
// (before Windows 10) counts as no terminal, so the station prints plain
// lines there instead of escape codes. The station's texts are UTF-8 ("…",
// the tick and the cross of the counts); the console is switched to that
// code page at the same time, and back to the one it had when the program
// ends, since the setting outlives the program in the console window.
//
// The console announces size changes only as input events, which only a
// reader of standard input sees (and the station does not read it); the
// watcher therefore looks at the window's size a few times a second and
// counts the changes.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/terminal.h"

namespace velloquin {
namespace {

constexpr int64_t kResizePollMs = 250;

std::atomic<int> resizes{0};

HANDLE Output() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

bool WindowSize(TerminalSize* size) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(Output(), &info)) return false;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  const int lines = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (columns <= 0 || lines <= 0) return false;
  size->columns = columns;
  size->lines = lines;
  return true;
}

bool EnableEscapes() {
  HANDLE output = Output();
  DWORD mode = 0;
  if (output == nullptr || output == INVALID_HANDLE_VALUE || !::GetConsoleMode(output, &mode)) {
    return false;
  }
  if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
      !::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return false;
  }
  static UINT code_page = ::GetConsoleOutputCP();
  if (code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
    std::atexit([] { ::SetConsoleOutputCP(code_page); });
  }
  return true;
}

}  // namespace

bool StandardOutputIsTerminal() {
  static const bool terminal = EnableEscapes();
  return terminal;
}

bool StandardOutputSize(TerminalSize* size) { return WindowSize(size); }

void WatchTerminalResizes() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread([] {
      TerminalSize last;
      bool known = WindowSize(&last);
      while (true) {
        SystemClock::Instance().SleepMs(kResizePollMs);
        TerminalSize now;
        const bool seen = WindowSize(&now);
        if (seen && known && (now.columns != last.columns || now.lines != last.lines)) {
          resizes.fetch_add(1);
        }
        if (seen) last = now;
        known = known || seen;
      }
    }).detach();
  });
}

int TerminalResizes() { return resizes.load(); }

}  // namespace velloquin
