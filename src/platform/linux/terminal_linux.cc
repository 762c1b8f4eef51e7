#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/linux/sys_retry.h"
#include "platform/terminal.h"

namespace velloquin {
namespace {

std::atomic<int> resizes{0};

}  // namespace

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool StandardOutputSize(TerminalSize* size) {
  struct winsize window {};
  if (RetryOnInterrupt([&] { return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &window); }) != 0) {
    return false;
  }
  if (window.ws_col == 0 || window.ws_row == 0) return false;
  size->columns = window.ws_col;
  size->lines = window.ws_row;
  return true;
}

void WatchTerminalResizes() {
  static sigset_t resize_signal;
  static std::once_flag once;
  std::call_once(once, [] {
    sigemptyset(&resize_signal);
    sigaddset(&resize_signal, SIGWINCH);
    // Blocked here and so in every thread started later; the watcher takes
    // it with sigwait. A blocked signal is kept pending, never ignored.
    pthread_sigmask(SIG_BLOCK, &resize_signal, nullptr);
    // The watcher itself blocks every signal: a stop signal (SIGTERM) must
    // never be delivered to it, whatever is installed after it.
    sigset_t all;
    sigset_t kept;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &kept);
    std::thread([] {
      while (true) {
        int signal_number = 0;
        if (sigwait(&resize_signal, &signal_number) == 0) resizes.fetch_add(1);
      }
    }).detach();
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  });
}

int TerminalResizes() { return resizes.load(); }

}  // namespace velloquin
