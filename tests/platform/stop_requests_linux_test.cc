// Signals a station meets when it runs as a service or behind a pipe: each
// case runs in a child process of its own, since the signals are taken once
// per process and a case that goes wrong ends the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/stop_requests.h"

namespace velloquin {
namespace {

// Installs the stop requests, does `act`, and exits with 0 when the process
// survived and counted a stop request, 3 when it survived without one.
template <typename Act>
[[noreturn]] void SurviveAndCount(Act act) {
  StopRequests::Install();
  act();
  std::_Exit(StopRequests::WaitForMore(0, 5000) > 0 ? 0 : 3);
}

TEST(StopRequestsDeathTest, HangUpIsAnOrderlyStopRequest) {
  EXPECT_EXIT(SurviveAndCount([] { ::kill(::getpid(), SIGHUP); }), testing::ExitedWithCode(0), "");
}

TEST(StopRequestsDeathTest, TerminateIsAStopRequest) {
  EXPECT_EXIT(SurviveAndCount([] { ::kill(::getpid(), SIGTERM); }), testing::ExitedWithCode(0), "");
}

TEST(StopRequestsDeathTest, AWriteIntoAPipeWithoutReaderFailsInsteadOfKilling) {
  // Exit code 4: the write did not fail with EPIPE; 3: it did, and no stop
  // was requested by it (the caller decides what a lost reader means).
  EXPECT_EXIT(SurviveAndCount([] {
                int ends[2];
                if (::pipe(ends) != 0) std::_Exit(5);
                ::close(ends[0]);
                errno = 0;
                if (::write(ends[1], "x", 1) != -1 || errno != EPIPE) std::_Exit(4);
                std::_Exit(StopRequests::WaitForMore(0, 200) > 0 ? 6 : 3);
              }),
              testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace velloquin
