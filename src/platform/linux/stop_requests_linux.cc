// Stop requests on Linux: SIGINT, SIGTERM and SIGHUP (a closed terminal, an
// ssh session that ends) are blocked in the thread that installs them (and so
// in every thread started after it) and taken by one thread with sigwait.
// Nothing runs in a signal handler, and no other thread's system call is ever
// interrupted by them. SIGPIPE is ignored: a reader of standard output that
// went away, or a network printer that closed its end, then shows as an EPIPE
// error of that one write, for its caller to handle, instead of killing the
// process with every row in the middle of a download.
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/stop_requests.h"
#include "platform/stop_requests_state.h"

namespace velloquin {

void StopRequests::Install() {
  static sigset_t stop_signals;
  static std::once_flag once;
  std::call_once(once, [] {
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    ::signal(SIGPIPE, SIG_IGN);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::thread([] {
      while (true) {
        int signal_number = 0;
        if (sigwait(&stop_signals, &signal_number) == 0) {
          StopRequestState::Instance().Add(signal_number != SIGINT);
        }
      }
    }).detach();
  });
}

}  // namespace velloquin
