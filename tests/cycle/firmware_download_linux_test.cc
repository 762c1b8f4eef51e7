// A firmware path that names a FIFO or a device: the row must not hang in
// "Opening Data File." (or stream a device without end) but fail as for a
// file that cannot be opened.
#include <gtest/gtest.h>

#include <string>

#include "cycle/firmware_download.h"
#include "support/cycle_fixture.h"
#include "support/linux/fifo_file.h"

namespace velloquin {
namespace {

using testing_support::CycleFixture;
using testing_support::FifoFile;

TEST(CycleWorker, AFirmwarePathThatIsNotAFileFailsTheRowAtOnce) {
  CycleFixture probe;
  FifoFile fifo((probe.dir / "fifo.bot").string());
  ASSERT_TRUE(fifo.made());
  for (const std::string& path : {fifo.path(), std::string("/dev/zero")}) {
    CycleFixture f;
    f.script.boot_mode_replies = {{'P'}};
    f.dialog.SetFirmwarePath(path);
    f.Printer(true);
    // The check before the printer is touched finds it first.
    ASSERT_TRUE(f.RunUntil(Failed)) << path;
    EXPECT_EQ(f.worker->ErrorText(), kFileOpenErrorText) << path;
    EXPECT_EQ(f.slot.FirmwareFile, nullptr) << path;
  }
  EXPECT_FALSE(fifo.unblocked()) << "the row waited for a writer";
}

}  // namespace
}  // namespace velloquin
