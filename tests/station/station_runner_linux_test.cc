// Starting the rows' threads where the system allows no more (a service
// with a tight memory or process limit).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>

#include "bootloader/protocol_context.h"
#include "cycle/port_slot.h"
#include "station/station_runner.h"

namespace velloquin {
namespace {

// Limits the address space to what the process uses now and a little more:
// a thread's stack (8 MiB by default) then finds no room.
bool LeaveNoRoomForAThreadStack() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  if (!(statm >> pages)) return false;
  const rlim_t used = static_cast<rlim_t>(pages) * 4096;
  const rlimit limit{used + (2u << 20), used + (2u << 20)};
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

TEST(StartCycleThreadDeathTest, AThreadThatCannotBeMadeLeavesTheProcessRunning) {
  // Exit code 0: refused and still running; 2: a thread was made after all
  // (the limit did not bite); 3: the limit could not be set. Anything else,
  // an abort above all, is the fault.
  EXPECT_EXIT(
      {
        static PortSlot slot;
        static ProtocolContext protocol;
        slot.State.store(Restarting);
        if (!LeaveNoRoomForAThreadStack()) std::_Exit(3);
        const bool started = StartCycleThread(&slot, protocol);
        std::_Exit(!started && slot.State.load() == Restarting ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velloquin
