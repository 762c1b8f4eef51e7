// A station started as a service with its standard streams closed: the
// devices it opens must never land on descriptors 0 to 2, where a port would
// read as "no handle" (descriptor 0) or receive what the program prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/clock.h"
#include "platform/linux/serial_device_linux.h"
#include "support/linux/pty_pair.h"

namespace velloquin {
namespace {

using testing_support::PtyPair;

TEST(SerialDeviceDeathTest, APortOpenedWithTheStandardStreamsClosedIsNeverOnThem) {
  // Exit code 0: every port came above descriptor 2; 2: one took a standard
  // stream's place; 3: no pseudo-terminal; 4: the open failed.
  EXPECT_EXIT(
      {
        PtyPair pty;
        if (pty.error() != 0) std::_Exit(3);
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        VirtualClock clock(0);
        LinuxSerialOpener opener(clock);
        int error = 0;
        auto first = opener.Open(pty.slave_path(), &error);
        if (!first) std::_Exit(4);
        const bool above = first->Handle() > STDERR_FILENO;
        // Both freed descriptors are still free: nothing kept them.
        const bool freed = ::fcntl(STDIN_FILENO, F_GETFD) == -1;
        std::_Exit(above && freed ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velloquin
