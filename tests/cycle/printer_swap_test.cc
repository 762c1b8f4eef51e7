// A printer pulled and another plugged in while the row is not looking at the
// lines: during the pre-program verify's five-second blink, or between two
// queries of WaitingForFlash. Where the port's driver counts DSR changes the
// row sees the swap and restarts as for a disconnect; the new printer is
// never reported done, nor failed for a verification it never had.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bootloader/verify.h"
#include "cycle/cycle_worker.h"
#include "cycle/firmware_download.h"
#include "support/cycle_fixture.h"

namespace velloquin {
namespace {

using ::testing::Contains;
using ::testing::Not;
using testing_support::CycleFixture;

constexpr char kInfoWithMain[] =
    "Boot Loader 2.1\r\nFiles: Kernel.sy_ Run.sy_ Main.sy_\r\n"
    "System CRC: 1A2B\r\nControl CRC Sum: 0003\r\nData CRC Sum: 0004\r\nTotal CRC Sum: 0005\r\n";
constexpr char kVerifyMatching[] =
    "System CRC: 1A2B\nControl CRC Sum: 3\nData CRC Sum: 0x4\nTotal CRC Sum: 5\n";

// The printer leaves and another takes its place at once: DSR went off and
// on again, which only the driver's count shows.
void SwapPrinter(CycleFixture& f) { f.Port().dsr_changes += 2; }

struct SwapCase {
  const char* what;
  bool counted;  // the port keeps a DSR change count
  bool swapped;
  SlotState expected;
};

TEST(PrinterSwap, DuringThePreProgramVerifyBlink) {
  const SwapCase cases[] = {
      {"swapped, counted", true, true, Restarting},
      {"same printer, counted", true, false, Done},
      {"swapped, no count kept", false, true, Done},
  };
  for (const auto& c : cases) {
    CycleFixture f;
    f.Port().dsr_changes = c.counted ? 1 : -1;
    f.dialog.SetPreProgramVerify(true);
    f.dialog.SetVerifyFileText(f.WriteFile("fw.ver", kVerifyMatching));
    f.script.info_text = kInfoWithMain;
    f.Printer(true);
    ASSERT_TRUE(f.RunUntil(VerifyingBeforeProgram)) << c.what;
    f.Run(1);  // verified, blinking five seconds
    ASSERT_EQ(f.State(), Done) << c.what;
    if (c.swapped) SwapPrinter(f);
    // Done looks at the lines from its third pass on.
    for (int pass = 0; pass < 4 && f.State() == Done; ++pass) f.Run(1);
    EXPECT_EQ(f.State(), c.expected) << c.what;
    if (c.expected == Restarting) {
      EXPECT_EQ(f.dialog.LastStatus(CycleFixture::kStatusId), kDisconnectedRestartingText)
          << c.what;
    }
  }
}

TEST(PrinterSwap, BetweenTheQueriesOfWaitingForFlash) {
  const SwapCase cases[] = {
      {"swapped, counted", true, true, Restarting},
      {"same printer, counted", true, false, VerifyingAfterProgram},
      {"swapped, no count kept", false, true, VerifyingAfterProgram},
  };
  for (const auto& c : cases) {
    CycleFixture f;
    f.Port().dsr_changes = c.counted ? 7 : -1;
    f.script.boot_mode_replies = {{'P'}};
    f.script.info_text = "Boot Loader 2.1\r\nFiles: Kernel.sy_ Run.sy_\r\n";  // not written yet
    f.MakeFirmware(1000);
    f.Printer(true);
    ASSERT_TRUE(f.RunUntil(WaitingForFlash)) << c.what;
    f.Run(1);  // the first query: not written yet
    ASSERT_EQ(f.State(), WaitingForFlash) << c.what;
    if (c.swapped) SwapPrinter(f);
    // The new printer holds a firmware of its own and answers the next query.
    f.script.info_text = kInfoWithMain;
    f.Run(152);
    EXPECT_EQ(f.State(), c.expected) << c.what;
    if (c.expected == Restarting) {
      EXPECT_EQ(f.dialog.LastStatus(CycleFixture::kStatusId), kDisconnectedRestartingText)
          << c.what;
      EXPECT_THAT(f.Statuses(),
                  Not(Contains(std::string(kErrorPrefix) + kVerifyFailedText + kErrorSuffix)));
    }
  }
}

}  // namespace
}  // namespace velloquin
